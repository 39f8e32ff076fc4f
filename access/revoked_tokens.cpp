#include "access/revoked_tokens.h"

namespace quillet {

RevokedTokens::RevokedTokens(std::size_t max_used) : max_used_(max_used) {}

void RevokedTokens::forget_expired(TimePoint now) {
  // A token is refused anyway once it has expired (its whole second has passed), so its
  // entry is no longer needed.
  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  while (!by_expiry_.empty() && by_expiry_.begin()->first < second) {
    expiry_by_token_.erase(by_expiry_.begin()->second);
    by_expiry_.erase(by_expiry_.begin());
  }
}

void RevokedTokens::revoke(const std::string& token, TimePoint expires, TimePoint now) {
  std::lock_guard lock(mutex_);
  forget_expired(now);
  if (expiry_by_token_.emplace(token, expires).second) by_expiry_.emplace(expires, token);
}

bool RevokedTokens::use_once(const std::string& token, TimePoint expires, TimePoint now) {
  std::lock_guard lock(mutex_);
  forget_expired(now);
  if (expiry_by_token_.size() >= max_used_) return false;
  if (!expiry_by_token_.emplace(token, expires).second) return false;
  by_expiry_.emplace(expires, token);
  return true;
}

bool RevokedTokens::is_revoked(std::string_view token, TimePoint now) {
  std::lock_guard lock(mutex_);
  forget_expired(now);
  return expiry_by_token_.contains(std::string(token));
}

}  // namespace quillet
