#pragma once
// A live snapshot: one immutable value published whole. Readers load it once per step
// and keep working on that value while a newer one may be published meanwhile.
//
// Every request loads a snapshot, on several threads at once. An atomic shared pointer
// makes each load a few read-modify-writes on memory all those threads share, so each
// thread keeps its own reference to the current value (counted apart from the others'),
// and a load that finds no publish since its thread's last one touches nothing shared.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace quillet {

template <typename T>
class Snapshot {
 public:
  explicit Snapshot(std::shared_ptr<const T> first = nullptr) : value_(std::move(first)) {}
  /// The current value; null only for a snapshot that has no value yet.
  std::shared_ptr<const T> load() const {
    const std::uint64_t version = version_.load(std::memory_order_acquire);
    Kept& kept = kept_on_this_thread();
    if (kept.owner != id_ || kept.version != version)
      kept = {id_, version, counted_apart(value_.load(std::memory_order_acquire))};
    return kept.value;
  }
  /// Replaces the value whole.
  void publish(std::shared_ptr<const T> next) {
    value_.store(std::move(next), std::memory_order_release);
    version_.fetch_add(1, std::memory_order_release);
  }
  void publish(T next) { publish(std::make_shared<const T>(std::move(next))); }

 private:
  // What one thread keeps of one snapshot: which one, the publish it saw, its reference.
  struct Kept {
    std::uint64_t owner = 0;
    std::uint64_t version = 0;
    std::shared_ptr<const T> value;
  };

  // A few places per thread, chosen by the snapshot's id; two snapshots of one type
  // sharing a place just load afresh more often.
  Kept& kept_on_this_thread() const {
    thread_local std::array<Kept, 4> places;
    return places[id_ % places.size()];
  }

  // The same value under a count of its own, which holds the shared one.
  static std::shared_ptr<const T> counted_apart(std::shared_ptr<const T> shared) {
    if (!shared) return nullptr;
    auto holder = std::make_shared<const std::shared_ptr<const T>>(std::move(shared));
    return std::shared_ptr<const T>(holder, holder->get());
  }

  // Never reused, unlike an address: a snapshot made where an old one was does not find
  // the old one's value kept.
  static std::uint64_t next_id() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
  }

  const std::uint64_t id_ = next_id();
  std::atomic<std::uint64_t> version_{1};
  std::atomic<std::shared_ptr<const T>> value_;
};

}  // namespace quillet
