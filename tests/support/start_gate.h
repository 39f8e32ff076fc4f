#pragma once
// Lets a number of threads start a step together: each waits until all have arrived. Used
// instead of std::barrier, whose atomic wait loses wake-ups in MinGW GCC 12's libstdc++ and
// hangs the Windows test binaries.
#include <condition_variable>
#include <mutex>

namespace quillet::testing {

class StartGate {
 public:
  explicit StartGate(int parties) : waiting_for_(parties) {}
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--waiting_for_ == 0) all_arrived_.notify_all();
    all_arrived_.wait(lock, [this] { return waiting_for_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_arrived_;
  int waiting_for_;
};

}  // namespace quillet::testing
