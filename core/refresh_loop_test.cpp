#include "core/refresh_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/log.h"
#include "tests/support/wait_until.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;

TEST(RefreshLoop, ReloadsInOrderWaitsBetweenCyclesAndSurvivesFailures) {
  LogCapture log;
  std::mutex m;
  std::vector<std::string> seen;
  std::atomic<int> cycles{0};
  auto step = [&](std::string name, bool fail_once) {
    return [&, name, fail_once, failed = std::make_shared<bool>(false)]() -> std::function<void()> {
      if (fail_once && !*failed) {
        *failed = true;
        throw std::runtime_error("disk I/O error");
      }
      return [&, name] {
        std::lock_guard lock(m);
        seen.push_back(name);
        if (name == "b") ++cycles;
      };
    };
  };
  RefreshLoop loop({step("a", false), step("b", true)}, std::nullopt, 50ms);
  auto started = std::chrono::steady_clock::now();
  loop.start();
  ASSERT_TRUE(testing::wait_until([&] { return cycles >= 3; }));
  auto elapsed = std::chrono::steady_clock::now() - started;
  loop.stop();
  // Cycle 1 failed after "a"; cycles 2 to 4 complete: at least three 50 ms waits passed.
  EXPECT_GE(elapsed, 150ms);
  std::lock_guard lock(m);
  ASSERT_GE(seen.size(), 7u);
  EXPECT_EQ((std::vector<std::string>(seen.begin(), seen.begin() + 7)),
            (std::vector<std::string>{"a", "a", "b", "a", "b", "a", "b"}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR:root:update_data: disk I/O error"});
}

TEST(RefreshLoop, StopDuringAReadPublishesNothingAndLogsNothing) {
  LogCapture log;
  std::promise<void> reading;
  std::atomic<bool> release{false}, published{false};
  RefreshLoop loop({[&]() -> std::function<void()> {
    reading.set_value();
    testing::wait_until([&] { return release.load(); });
    return [&] { published = true; };
  }});
  loop.start();
  reading.get_future().wait();
  std::thread stopper([&] { loop.stop(); });
  std::this_thread::sleep_for(20ms);
  release = true;
  stopper.join();
  EXPECT_FALSE(published);
  EXPECT_TRUE(log.lines().empty());
}

// A change signal moved by hand.
class HandSignal final : public ChangeSignal {
 public:
  std::uint64_t generation() override { return generation_; }
  void wait_beyond(std::uint64_t seen, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, timeout, [&] { return generation_ != seen || interrupted_; });
  }
  void interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    wake_.notify_all();
  }
  void change() {
    std::lock_guard lock(mutex_);
    ++generation_;
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<std::uint64_t> generation_{0};
  bool interrupted_ = false;
};

struct SleepCase {
  const char* what;
  bool settled;
  std::chrono::milliseconds longest_sleep;
  int fewest_cycles, most_cycles;  // in 600 ms of standing still
};

TEST(RefreshLoop, SleepsWhileSettledReloadsStandStillAndWakesAtOnceOnAChange) {
  const SleepCase cases[] = {
      {"settled: one cycle, then asleep", true, 10s, 1, 1},
      {"settled, with a day ending every 200 ms", true, 200ms, 3, 4},
      {"not settled: every 50 ms", false, 10s, 8, 13},
  };
  for (const auto& c : cases) {
    HandSignal signal;
    std::atomic<int> cycles{0};
    RefreshLoop loop({[&] { return Reload([&] { ++cycles; }, c.settled); }},
                     ChangeWake{&signal, [&] { return c.longest_sleep; }}, 50ms);
    loop.start();
    std::this_thread::sleep_for(600ms);
    const int still = cycles;
    EXPECT_GE(still, c.fewest_cycles) << c.what;
    EXPECT_LE(still, c.most_cycles) << c.what;
    const auto changed = std::chrono::steady_clock::now();
    signal.change();
    ASSERT_TRUE(testing::wait_until([&] { return cycles > still; })) << c.what;
    // The next cycle still waits its 50 ms, so that it does not meet a writer at work.
    const auto seen_after = std::chrono::steady_clock::now() - changed;
    EXPECT_LT(seen_after, 200ms) << c.what;
    if (c.settled) {
      EXPECT_GE(seen_after, 45ms) << c.what;
    }
    const auto stopping = std::chrono::steady_clock::now();
    loop.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s) << c.what;
  }
}

}  // namespace
}  // namespace quillet
