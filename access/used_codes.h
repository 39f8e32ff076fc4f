#pragma once
// Remembers the step of the last accepted login code, so that a code cannot be used twice.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace quillet {

/// Thread-safe one-time use of login codes per 30-second step.
class UsedCodes {
 public:
  /// True the first time a code of `step` is accepted for `subject`; false when a code
  /// of that step (or a later one) was already accepted for it.
  bool claim(std::string_view subject, int64_t step);

 private:
  std::mutex mutex_;
  std::string last_subject_;
  int64_t last_step_ = INT64_MIN;
};

}  // namespace quillet
