#pragma once
// Waiting on a condition instead of a clock: a test goes on as soon as what it waits for
// has happened, and a slow machine only makes it slower, never wrong.
#include <chrono>
#include <thread>

namespace quillet::testing {

/// Polls `condition` every few milliseconds until it holds or `limit` has passed; true
/// when it held.
template <typename Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quillet::testing
