#include "access/login_throttle.h"

#include <algorithm>

#include "core/log.h"

namespace quillet {

namespace {

std::string minutes_text(std::chrono::seconds window) {
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(window).count();
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

}  // namespace

LoginThrottle::LoginThrottle(ThrottleLimit per_address, ThrottleLimit overall)
    : per_address_(per_address), overall_(overall) {}

bool LoginThrottle::blocks(Counter& counter, const ThrottleLimit& limit, TimePoint now) {
  while (!counter.attempts.empty() && counter.attempts.front().at <= now - limit.window)
    counter.attempts.pop_front();
  if (counter.paused_until != TimePoint{}) {
    if (now < counter.paused_until) return true;
    // The pause is over: start counting afresh.
    counter.paused_until = TimePoint{};
    counter.attempts.clear();
  }
  return counter.attempts.size() >= limit.max_failures;
}

bool LoginThrottle::starts_pause(Counter& counter, const ThrottleLimit& limit, TimePoint now) {
  const auto failures = std::count_if(counter.attempts.begin(), counter.attempts.end(),
                                      [](const Entry& e) { return e.failed; });
  if (counter.paused_until != TimePoint{} || static_cast<size_t>(failures) < limit.max_failures)
    return false;
  counter.paused_until = now + limit.window;
  return true;
}

void LoginThrottle::mark_failed(Counter& counter, TimePoint at) {
  auto it = std::find_if(counter.attempts.begin(), counter.attempts.end(),
                         [at](const Entry& e) { return e.at == at && !e.failed; });
  if (it != counter.attempts.end()) it->failed = true;
}

void LoginThrottle::forget_idle(TimePoint now) {
  for (auto it = by_address_.begin(); it != by_address_.end();) {
    const Counter& c = it->second;
    bool idle = c.paused_until <= now &&
                (c.attempts.empty() || c.attempts.back().at <= now - per_address_.window);
    it = idle ? by_address_.erase(it) : std::next(it);
  }
}

std::optional<LoginThrottle::Attempt> LoginThrottle::begin(const std::string& address,
                                                           TimePoint now) {
  std::lock_guard lock(mutex_);
  forget_idle(now);
  Counter& mine = by_address_[address];
  if (blocks(mine, per_address_, now)) return std::nullopt;
  if (!blocks(everyone_, overall_, now)) {
    mine.attempts.push_back({now});
    everyone_.attempts.push_back({now});
    return Attempt{address, now, true};
  }
  // Everyone is paused: an address that has not tried within the last minute still may.
  if (!mine.attempts.empty() && mine.attempts.back().at > now - paused_overall_retry)
    return std::nullopt;
  mine.attempts.push_back({now});
  return Attempt{address, now, false};
}

void LoginThrottle::record_failure(const Attempt& attempt, TimePoint now) {
  std::lock_guard lock(mutex_);
  Counter& mine = by_address_[attempt.address];
  mark_failed(mine, attempt.at);
  if (starts_pause(mine, per_address_, now))
    log_warning("Too many wrong login codes from " + attempt.address + "; its logins pause for " +
                minutes_text(per_address_.window) + ".");
  if (!attempt.counted_overall) return;
  mark_failed(everyone_, attempt.at);
  if (starts_pause(everyone_, overall_, now))
    log_warning("Too many wrong login codes overall; all logins pause for " +
                minutes_text(overall_.window) + ".");
}

void LoginThrottle::record_success(const Attempt& attempt) {
  std::lock_guard lock(mutex_);
  by_address_.erase(attempt.address);
  if (!attempt.counted_overall) return;
  auto& overall = everyone_.attempts;
  auto it = std::find_if(overall.begin(), overall.end(),
                         [&](const Entry& e) { return e.at == attempt.at && !e.failed; });
  if (it != overall.end()) overall.erase(it);
}

}  // namespace quillet
