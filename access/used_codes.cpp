#include "access/used_codes.h"

namespace quillet {

bool UsedCodes::claim(std::string_view subject, int64_t step) {
  std::lock_guard lock(mutex_);
  if (subject == last_subject_ && step <= last_step_) return false;
  last_subject_ = subject;
  last_step_ = step;
  return true;
}

}  // namespace quillet
