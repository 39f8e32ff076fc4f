#pragma once
// Slows down guessing of the master password through POST /api-add-orders: after a few
// wrong passwords from one address within a minute, its posts are refused unchecked until
// that minute has passed.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quillet {

inline constexpr std::size_t max_wrong_sender_passwords = 10;
inline constexpr std::chrono::seconds sender_password_window{std::chrono::minutes(1)};

/// Thread-safe count of wrong sender passwords per address, in windows of a minute that
/// begin at an address's first wrong password; time comes from the caller.
class SenderThrottle {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  /// Runs `password_is_wrong` for a post from `address` and counts a wrong password, both
  /// under one lock, so that posts at the same moment cannot slip in more guesses than
  /// the window allows. False, without running it, while `address` has used up its window.
  /// The first wrong password of each window writes one warning line naming the address
  /// (never the password). `password_is_wrong` must be quick; an exception from it passes
  /// through and counts nothing.
  bool check(const std::string& address, TimePoint now,
             const std::function<bool()>& password_is_wrong);

 private:
  struct Window {
    TimePoint start;
    std::size_t wrong = 0;
  };
  void forget_ended(TimePoint now);

  std::mutex mutex_;
  std::unordered_map<std::string, Window> by_address_;
};

}  // namespace quillet
