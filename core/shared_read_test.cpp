#include "core/shared_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace quillet {
namespace {

int get(SharedRead<int>& shared) {
  std::promise<int> got;
  shared.get_async([&](const int& v) { got.set_value(v); });
  return got.get_future().get();
}

TEST(SharedRead, EveryCallerGetsAReadThatStartedAfterItArrived) {
  std::atomic<int> reads_started{0};
  SharedRead<int> shared([&] {
    int mine = ++reads_started;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return mine;
  });
  std::atomic<int> stale{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 16; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        int before = reads_started.load();
        if (get(shared) <= before) ++stale;
      }
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(stale, 0);
  EXPECT_LT(reads_started, 16 * 50);  // callers did share reads
}

TEST(SharedRead, AReadThatThrowsGivesTheEmptyResultAndTheNextReadRunsAgain) {
  int calls = 0;
  SharedRead<int> shared([&]() -> int {
    if (++calls == 1) throw std::runtime_error("disk gone");
    return 42;
  });
  EXPECT_EQ(get(shared), 0);
  EXPECT_EQ(get(shared), 42);
}

TEST(SharedRead, CallersStillWaitingAtTheEndAreServed) {
  std::atomic<int> served{0};
  {
    SharedRead<int> shared([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return 1;
    });
    for (int i = 0; i < 5; ++i) shared.get_async([&](const int&) { ++served; });
  }
  EXPECT_EQ(served, 5);
}

}  // namespace
}  // namespace quillet
