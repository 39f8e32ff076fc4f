#include "terminal/shared_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quillet {
namespace {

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
        if (*shared.get() <= before) ++stale;
      }
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(stale, 0);
  EXPECT_LT(reads_started, 16 * 50);  // callers did share reads
}

TEST(SharedRead, AFailedReadReachesItsWaitersAndTheNextReadRunsAgain) {
  int calls = 0;
  SharedRead<int> shared([&]() -> int {
    if (++calls == 1) throw std::runtime_error("disk gone");
    return 42;
  });
  EXPECT_THROW(shared.get(), std::runtime_error);
  EXPECT_EQ(*shared.get(), 42);
}

}  // namespace
}  // namespace quillet
