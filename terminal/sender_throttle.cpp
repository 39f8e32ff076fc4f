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

bool SenderThrottle::refuses(const std::string& address, TimePoint now) {
  std::lock_guard lock(mutex_);
  auto it = by_address_.find(address);
  if (it == by_address_.end()) return false;
  if (is_over(it->second, now)) {
    by_address_.erase(it);
    return false;
  }
  return it->second.wrong >= max_wrong_sender_passwords;
}

void SenderThrottle::record_wrong_password(const std::string& address, TimePoint now) {
  std::lock_guard lock(mutex_);
  forget_ended(now);
  Window& window = by_address_[address];
  if (window.wrong > 0 && !is_over(window, now)) {
    ++window.wrong;
    return;
  }
  window = Window{now, 1};
  log_warning("Wrong master password in a post from " + address + "; after " +
              std::to_string(max_wrong_sender_passwords) +
              " within a minute its posts are refused until the minute has passed.");
}

}  // namespace quillet
