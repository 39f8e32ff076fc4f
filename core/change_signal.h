#pragma once
// Tells cheaply whether some files may have changed, so that readers can keep what they
// read and the refresh loop can sleep while nothing happens.
#include <chrono>
#include <cstdint>

namespace quillet {

class ChangeSignal {
 public:
  virtual ~ChangeSignal() = default;

  /// A number that moves whenever a watched file may have changed since it was last given;
  /// equal numbers at two moments mean that no change was made in between. A change that
  /// completed before the call has always moved it. Thread-safe.
  virtual std::uint64_t generation() = 0;
  /// Blocks until generation() would differ from `seen`, `timeout` passes or interrupt() is
  /// called; may also return early for no reason, so callers check what they wait for.
  virtual void wait_beyond(std::uint64_t seen, std::chrono::milliseconds timeout) = 0;
  /// Makes the current and every later wait_beyond() return at once (for a stop).
  virtual void interrupt() = 0;
};

}  // namespace quillet
