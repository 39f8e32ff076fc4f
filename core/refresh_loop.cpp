#include "core/refresh_loop.h"

#include <exception>
#include <string>

#include "core/log.h"

namespace quillet {

RefreshLoop::RefreshLoop(std::vector<RefreshStep> steps, std::chrono::milliseconds wait)
    : steps_(std::move(steps)), wait_(wait) {}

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
  if (thread_.joinable()) thread_.join();
}

void RefreshLoop::cycle() {
  for (const auto& step : steps_) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    auto publish = step();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;  // a read cut off by the stop replaces nothing
    }
    publish();
  }
}

void RefreshLoop::run() {
  for (;;) {
    try {
      cycle();
    } catch (const std::exception& e) {
      log_error(std::string("update_data: ") + e.what());
    }
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, wait_, [this] { return stopping_; })) return;
  }
}

}  // namespace quillet
