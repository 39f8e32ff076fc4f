#include "terminal/sender_throttle.h"

#include "core/log.h"

namespace quillet {

namespace {

// Kept small by dropping windows that are over; only addresses that sent a wrong password
// within the last minute have one.
constexpr std::size_t prune_above = 64;

bool is_over(const auto& window, std::chrono::system_clock::time_point now) {
  return now >= window.start + sender_password_window;
}

}  // namespace

void SenderThrottle::forget_ended(TimePoint now) {
  if (by_address_.size() <= prune_above) return;
  std::erase_if(by_address_, [now](const auto& entry) { return is_over(entry.second, now); });
}

bool SenderThrottle::check(const std::string& address, TimePoint now,
                           const std::function<bool()>& password_is_wrong) {
  std::lock_guard lock(mutex_);
  auto it = by_address_.find(address);
  if (it != by_address_.end() && is_over(it->second, now)) {
    by_address_.erase(it);
    it = by_address_.end();
  }
  if (it != by_address_.end() && it->second.wrong >= max_wrong_sender_passwords) return false;
  if (!password_is_wrong()) return true;
  if (it != by_address_.end()) {
    ++it->second.wrong;
    return true;
  }
  forget_ended(now);
  by_address_.emplace(address, Window{now, 1});
  log_warning("Wrong master password in a post from " + address + "; after " +
              std::to_string(max_wrong_sender_passwords) +
              " within a minute its posts are refused until the minute has passed.");
  return true;
}

}  // namespace quillet
