#pragma once
// Tokens that no longer count although their signature and expiry are good: those handed in
// at logout, and refresh tokens already used once. Kept in memory until they expire.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillet {

/// Refresh tokens used at most this many at once; beyond it a refresh is refused rather
/// than letting the list grow without end.
inline constexpr std::size_t max_used_refresh_tokens = 100'000;

/// Thread-safe deny list of tokens; each entry drops out when its token expires.
class RevokedTokens {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  explicit RevokedTokens(std::size_t max_used = max_used_refresh_tokens);

  /// Denies `token` until `expires` (logout).
  void revoke(const std::string& token, TimePoint expires, TimePoint now);
  /// Denies `token` until `expires` unless it already is: true for the one caller that
  /// may use it. False as well while `max_used` tokens are denied.
  bool use_once(const std::string& token, TimePoint expires, TimePoint now);
  /// True while `token` is denied.
  bool is_revoked(std::string_view token, TimePoint now);

 private:
  void forget_expired(TimePoint now);

  const std::size_t max_used_;
  std::mutex mutex_;
  std::unordered_map<std::string, TimePoint> expiry_by_token_;
  std::multimap<TimePoint, std::string> by_expiry_;
};

}  // namespace quillet
