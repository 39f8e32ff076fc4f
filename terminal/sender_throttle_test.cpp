// The count of wrong sender passwords: one lock over checking and counting.
#include "terminal/sender_throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/log.h"

namespace quillet {
namespace {

using namespace std::chrono;
const SenderThrottle::TimePoint now = sys_days{year{2026} / 3 / 10};

// Guesses arriving together must not all pass the check before any of them is counted.
TEST(SenderThrottle, GuessesAtTheSameMomentGetNoMoreTriesThanTheWindowAllows) {
  SenderThrottle throttle;
  LogCapture log;
  std::atomic<int> checked{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> posts;
  for (int i = 0; i < 40; ++i)
    posts.emplace_back([&] {
      const bool ran = throttle.check("10.0.0.9", now, [&] {
        ++checked;
        std::this_thread::sleep_for(milliseconds(2));
        return true;
      });
      if (!ran) ++refused;
    });
  for (auto& post : posts) post.join();
  EXPECT_EQ(checked, 10);
  EXPECT_EQ(refused, 30);
  EXPECT_EQ(log.count_prefix("WARNING:root:Wrong master password in a post from 10.0.0.9;"), 1u);
  EXPECT_TRUE(throttle.check("10.0.0.8", now, [] { return false; })) << "other addresses go on";
}

TEST(SenderThrottle, RightPasswordsAndFailedChecksCountNothing) {
  SenderThrottle throttle;
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(throttle.check("10.0.0.9", now, [] { return false; }));
  for (int i = 0; i < 20; ++i)
    EXPECT_THROW(throttle.check("10.0.0.9", now, []() -> bool { throw std::runtime_error("x"); }),
                 std::runtime_error);
  int wrong = 0;
  while (wrong <= 10 && throttle.check("10.0.0.9", now, [] { return true; })) ++wrong;
  EXPECT_EQ(wrong, 10);
  EXPECT_FALSE(throttle.check("10.0.0.9", now + seconds(59), [] { return false; }));
  EXPECT_TRUE(throttle.check("10.0.0.9", now + seconds(60), [] { return false; }));
}

}  // namespace
}  // namespace quillet
