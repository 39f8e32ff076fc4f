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
  RefreshLoop loop({step("a", false), step("b", true)}, 50ms);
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

}  // namespace
}  // namespace quillet
