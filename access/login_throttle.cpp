#include "access/login_throttle.h"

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

bool LoginThrottle::paused(Counter& counter, TimePoint now) {
  if (counter.paused_until == TimePoint{}) return false;
  if (now < counter.paused_until) return true;
  // The pause is over: start counting afresh.
  counter.paused_until = TimePoint{};
  counter.failures.clear();
  return false;
}

bool LoginThrottle::count(Counter& counter, const ThrottleLimit& limit, TimePoint now) {
  while (!counter.failures.empty() && counter.failures.front() <= now - limit.window)
    counter.failures.pop_front();
  counter.failures.push_back(now);
  if (counter.failures.size() < limit.max_failures || counter.paused_until != TimePoint{})
    return false;
  counter.paused_until = now + limit.window;
  return true;
}

void LoginThrottle::forget_idle(TimePoint now) {
  for (auto it = by_address_.begin(); it != by_address_.end();) {
    const Counter& c = it->second;
    bool idle = c.paused_until <= now &&
                (c.failures.empty() || c.failures.back() <= now - per_address_.window);
    it = idle ? by_address_.erase(it) : std::next(it);
  }
}

bool LoginThrottle::allows(const std::string& address, TimePoint now) {
  std::lock_guard lock(mutex_);
  if (paused(everyone_, now)) return false;
  auto it = by_address_.find(address);
  return it == by_address_.end() || !paused(it->second, now);
}

void LoginThrottle::record_failure(const std::string& address, TimePoint now) {
  std::lock_guard lock(mutex_);
  forget_idle(now);
  if (count(by_address_[address], per_address_, now))
    log_warning("Too many wrong login codes from " + address + "; its logins pause for " +
                minutes_text(per_address_.window) + ".");
  if (count(everyone_, overall_, now))
    log_warning("Too many wrong login codes overall; all logins pause for " +
                minutes_text(overall_.window) + ".");
}

void LoginThrottle::record_success(const std::string& address) {
  std::lock_guard lock(mutex_);
  by_address_.erase(address);
}

}  // namespace quillet
