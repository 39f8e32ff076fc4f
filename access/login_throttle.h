#pragma once
// Slows down guessing of login codes: a pause per client address after a few wrong codes,
// and a pause for everyone when wrong codes pile up across many addresses. An attempt is
// counted before its code is checked, so codes sent at the same moment cannot slip past
// the count.
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quillet {

/// How many wrong codes within how long start a pause of that same length.
struct ThrottleLimit {
  size_t max_failures;
  std::chrono::seconds window;
};

inline constexpr ThrottleLimit per_address_login_limit{5, std::chrono::minutes(5)};
inline constexpr ThrottleLimit overall_login_limit{30, std::chrono::minutes(1)};
/// While everyone is paused, an address without recent wrong codes may still try this often,
/// so that attackers elsewhere cannot lock the administrator out.
inline constexpr std::chrono::seconds paused_overall_retry{std::chrono::minutes(1)};

/// Thread-safe record of login attempts; time comes from the caller.
class LoginThrottle {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  /// One counted attempt, handed back when its outcome is known.
  struct Attempt {
    std::string address;
    TimePoint at;
    bool counted_overall;  // false for the one try allowed while everyone is paused
  };

  explicit LoginThrottle(ThrottleLimit per_address = per_address_login_limit,
                         ThrottleLimit overall = overall_login_limit);

  /// Counts an attempt by `address` before its code is checked; nullopt (nothing counted)
  /// while `address` may not try.
  std::optional<Attempt> begin(const std::string& address, TimePoint now);
  /// The attempt's code was wrong: starts a pause (with one warning line) when a limit is
  /// reached.
  void record_failure(const Attempt& attempt, TimePoint now);
  /// The attempt logged in: its address's count is forgotten, and the attempt no longer
  /// counts towards everyone's.
  void record_success(const Attempt& attempt);

 private:
  struct Entry {
    TimePoint at;
    bool failed = false;  // false while its code is being checked
  };
  struct Counter {
    std::deque<Entry> attempts;  // counted, within the window, oldest first
    TimePoint paused_until{};
  };
  // True while the counter stops new attempts: paused, or as many attempts under way or
  // failed as the limit allows.
  static bool blocks(Counter& counter, const ThrottleLimit& limit, TimePoint now);
  // Starts a pause when as many codes failed as the limit allows; true when this call
  // started it.
  static bool starts_pause(Counter& counter, const ThrottleLimit& limit, TimePoint now);
  // Marks the still unchecked attempt made at `at` as failed.
  static void mark_failed(Counter& counter, TimePoint at);
  void forget_idle(TimePoint now);

  const ThrottleLimit per_address_;
  const ThrottleLimit overall_;
  std::mutex mutex_;
  std::map<std::string, Counter> by_address_;
  Counter everyone_;
};

}  // namespace quillet
