#pragma once
// The refresh loop `update_data`: reloads the live snapshots one after another, waits
// 50 ms from the end of one cycle to the start of the next, and survives failures. Given a
// change signal, it first sleeps while every reload is settled, until a file may have
// changed or the reloads' other input (the day) does, and then waits its 50 ms.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/change_signal.h"

namespace quillet {

/// What one reload read: how to publish it, and whether it is settled, that is kept under
/// a look at its file that only a change of the file can make stale.
struct Reload {
  Reload(std::function<void()> publish, bool settled = false)  // NOLINT: a plain publish
      : publish(std::move(publish)), settled(settled) {}
  std::function<void()> publish;
  bool settled;
};

/// One reload: reads (may block) and gives what publishes it. The loop drops the publish
/// when it was stopped during the read.
using RefreshStep = std::function<Reload()>;

/// Lets the loop sleep while nothing can change what it reads.
struct ChangeWake {
  ChangeSignal* changes;  // moves when a file the reloads read may have changed
  /// The longest sleep: until the reloads' other input changes (the day).
  std::function<std::chrono::milliseconds()> longest_sleep;
};

class RefreshLoop {
 public:
  explicit RefreshLoop(std::vector<RefreshStep> steps, std::optional<ChangeWake> wake = {},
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
  /// True when every reload of the cycle was settled.
  bool cycle();
  /// False when stopped meanwhile.
  bool wait(std::chrono::milliseconds how_long);
  void sleep_while_unchanged(std::uint64_t seen);
  bool stopping();

  std::vector<RefreshStep> steps_;
  std::optional<ChangeWake> wake_on_change_;
  std::chrono::milliseconds wait_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quillet
