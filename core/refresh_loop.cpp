#include "core/refresh_loop.h"

#include <exception>
#include <string>

#include "core/log.h"

namespace quillet {

RefreshLoop::RefreshLoop(std::vector<RefreshStep> steps, std::optional<ChangeWake> wake,
                         std::chrono::milliseconds wait)
    : steps_(std::move(steps)), wake_on_change_(std::move(wake)), wait_(wait) {}

RefreshLoop::~RefreshLoop() { stop(); }

void RefreshLoop::start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void RefreshLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (wake_on_change_) wake_on_change_->changes->interrupt();
  if (thread_.joinable()) thread_.join();
}

bool RefreshLoop::stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool RefreshLoop::cycle() {
  bool settled = true;
  for (const auto& step : steps_) {
    if (stopping()) return false;
    Reload reload = step();
    if (stopping()) return false;  // a read cut off by the stop replaces nothing
    reload.publish();
    settled = settled && reload.settled;
  }
  return settled;
}

bool RefreshLoop::wait(std::chrono::milliseconds how_long) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, how_long, [this] { return stopping_; });
}

// Sleeps while the files stand still, so that an idle hub does not wake at all; a change
// ends the sleep at once.
void RefreshLoop::sleep_while_unchanged(std::uint64_t seen) {
  ChangeSignal& changes = *wake_on_change_->changes;
  const auto until = std::chrono::steady_clock::now() + wake_on_change_->longest_sleep();
  while (!stopping() && changes.generation() == seen) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    changes.wait_beyond(seen, left);
  }
}

void RefreshLoop::run() {
  for (;;) {
    const auto seen = wake_on_change_ ? wake_on_change_->changes->generation() : 0;
    bool settled = false;
    try {
      settled = cycle();
    } catch (const std::exception& e) {
      log_error(std::string("update_data: ") + e.what());
    }
    // The 50 ms wait comes after the sleep, too: a change wakes the loop when a writer
    // begins (its journal appears), and reading then would hold up the writer's commit.
    if (settled && wake_on_change_) sleep_while_unchanged(seen);
    if (!wait(wait_)) return;
  }
}

}  // namespace quillet
