#pragma once
// A live snapshot: one immutable value published whole. Readers load it once per step
// and keep working on that value while a newer one may be published meanwhile.
#include <atomic>
#include <memory>

namespace quillet {

template <typename T>
class Snapshot {
 public:
  explicit Snapshot(std::shared_ptr<const T> first = nullptr) : value_(std::move(first)) {}
  /// The current value; null only for a snapshot that has no value yet.
  std::shared_ptr<const T> load() const { return value_.load(std::memory_order_acquire); }
  /// Replaces the value whole.
  void publish(std::shared_ptr<const T> next) {
    value_.store(std::move(next), std::memory_order_release);
  }
  void publish(T next) { publish(std::make_shared<const T>(std::move(next))); }

 private:
  std::atomic<std::shared_ptr<const T>> value_;
};

}  // namespace quillet
