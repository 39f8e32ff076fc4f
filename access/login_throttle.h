#pragma once
// Slows down guessing of login codes: a pause per client address after a few wrong codes,
// and a pause for everyone when wrong codes pile up across many addresses.
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace quillet {

/// How many wrong codes within how long start a pause of that same length.
struct ThrottleLimit {
  size_t max_failures;
  std::chrono::seconds window;
};

inline constexpr ThrottleLimit per_address_login_limit{5, std::chrono::minutes(5)};
inline constexpr ThrottleLimit overall_login_limit{30, std::chrono::minutes(1)};

/// Thread-safe record of wrong login codes; time comes from the caller.
class LoginThrottle {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  explicit LoginThrottle(ThrottleLimit per_address = per_address_login_limit,
                         ThrottleLimit overall = overall_login_limit);

  /// False while `address`, or every address, is paused.
  bool allows(const std::string& address, TimePoint now);
  /// Counts a wrong code; starts a pause (with one warning line) when a limit is reached.
  void record_failure(const std::string& address, TimePoint now);
  /// Forgets the wrong codes of `address` after it logged in.
  void record_success(const std::string& address);

 private:
  struct Counter {
    std::deque<TimePoint> failures;  // within the window, oldest first
    TimePoint paused_until{};
  };
  // Adds one failure; true when this one starts a pause.
  static bool count(Counter& counter, const ThrottleLimit& limit, TimePoint now);
  static bool paused(Counter& counter, TimePoint now);
  void forget_idle(TimePoint now);

  const ThrottleLimit per_address_;
  const ThrottleLimit overall_;
  std::mutex mutex_;
  std::map<std::string, Counter> by_address_;
  Counter everyone_;
};

}  // namespace quillet
