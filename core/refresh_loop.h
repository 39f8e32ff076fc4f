#pragma once
// The refresh loop `update_data`: reloads the live snapshots one after another, waits
// 50 ms from the end of one cycle to the start of the next, and survives failures.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet {

/// One reload: reads (may block) and returns the action that publishes what it read.
/// The loop drops the publish when it was stopped during the read.
using RefreshStep = std::function<std::function<void()>()>;

class RefreshLoop {
 public:
  explicit RefreshLoop(std::vector<RefreshStep> steps,
                       std::chrono::milliseconds wait = std::chrono::milliseconds(50));
  ~RefreshLoop();
  RefreshLoop(const RefreshLoop&) = delete;
  RefreshLoop& operator=(const RefreshLoop&) = delete;

  /// Starts the loop in the background; the first cycle begins at once. Returns at once.
  void start();
  /// Cancels the loop wherever it stands and waits until it has ended; writes no error.
  void stop();

 private:
  void run();
  void cycle();

  std::vector<RefreshStep> steps_;
  std::chrono::milliseconds wait_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quillet
