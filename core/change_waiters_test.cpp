#include "core/change_waiters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

namespace quillet {
namespace {

using namespace std::chrono_literals;
using Waiters = ChangeWaiters<std::string>;

// Records what each waiter got, by number.
struct Answers {
  std::mutex mutex;
  std::map<int, std::string> got;
  Waiters::Done for_waiter(int n) {
    return [this, n](const std::string& value) {
      std::lock_guard lock(mutex);
      got.emplace(n, value);
    };
  }
  std::map<int, std::string> snapshot() {
    std::lock_guard lock(mutex);
    return got;
  }
};

const auto far_away = [] { return Waiters::Clock::now() + 1h; };

TEST(ChangeWaiters, AStaleVersionIsAnsweredAtOnceTheCurrentOneWaitsForAnotherVersion) {
  Waiters waiters([](std::vector<Waiters::Done>) { FAIL() << "no deadline was due"; });
  waiters.publish(1, "list one");
  Answers answers;
  waiters.wait(7, far_away(), answers.for_waiter(0));
  EXPECT_EQ(answers.snapshot(), (std::map<int, std::string>{{0, "list one"}}));
  waiters.wait(1, far_away(), answers.for_waiter(1));
  waiters.wait(1, far_away(), answers.for_waiter(2));
  waiters.publish(1, "list one again");
  EXPECT_EQ(waiters.parked(), 2u);
  waiters.publish(2, "list two");
  EXPECT_EQ(answers.snapshot(),
            (std::map<int, std::string>{{0, "list one"}, {1, "list two"}, {2, "list two"}}));
  EXPECT_EQ(waiters.parked(), 0u);
}

// Parking without a read first is only for the version last published, with no read under
// way and the waiting going on; a refused waiter is left to its caller, unanswered.
TEST(ChangeWaiters, OnlyTheCurrentVersionParksWithoutARead) {
  Answers answers;
  Waiters waiters([](std::vector<Waiters::Done>) { FAIL() << "no deadline was due"; });
  auto refused = [&](std::uint64_t seen) {
    Waiters::Done done = answers.for_waiter(99);
    const bool parked = waiters.wait_if_current(seen, far_away(), done);
    return !parked && done && !waiters.is_current(seen);
  };
  EXPECT_TRUE(refused(0)) << "nothing published yet";
  waiters.publish(1, "list one");
  EXPECT_TRUE(refused(2));
  waiters.reading();
  EXPECT_TRUE(refused(1)) << "a read is under way";
  waiters.read_failed();
  EXPECT_TRUE(waiters.is_current(1));
  Waiters::Done first = answers.for_waiter(0);
  EXPECT_TRUE(waiters.wait_if_current(1, far_away(), first));
  waiters.reading();
  waiters.publish(2, "list two");
  EXPECT_TRUE(waiters.is_current(2)) << "the publish ends the read";
  Waiters::Done second = answers.for_waiter(1);
  EXPECT_TRUE(waiters.wait_if_current(2, far_away(), second));
  waiters.stop();
  EXPECT_TRUE(refused(2)) << "the waiting has stopped";
  EXPECT_EQ(answers.snapshot(), (std::map<int, std::string>{{0, "list two"}, {1, "list two"}}));
}

TEST(ChangeWaiters, DeadlinesGoToTheHandlerOnTimeAndTogether) {
  std::promise<std::pair<std::size_t, Waiters::Clock::time_point>> handed;
  Waiters waiters([&](std::vector<Waiters::Done> expired) {
    const auto at = Waiters::Clock::now();
    for (auto& done : expired) done("read afresh");
    handed.set_value({expired.size(), at});
  });
  waiters.publish(1, "list one");
  Answers answers;
  const auto deadline = Waiters::Clock::now() + 80ms;
  for (int n = 0; n < 3; ++n) waiters.wait(1, deadline, answers.for_waiter(n));
  auto [count, at] = handed.get_future().get();
  EXPECT_EQ(count, 3u);
  EXPECT_GE(at, deadline);
  EXPECT_LT(at, deadline + 50ms);
  EXPECT_EQ(answers.snapshot().size(), 3u);
  EXPECT_EQ(answers.snapshot().at(0), "read afresh");
}

TEST(ChangeWaiters, AnEarlierDeadlineIsKeptEvenWhenALaterOneCameFirst) {
  std::promise<void> first_expired;
  std::atomic<int> calls = 0;
  // Declared before the waiters: their destructor answers the waiter still parked.
  Answers answers;
  Waiters waiters([&](std::vector<Waiters::Done> expired) {
    for (auto& done : expired) done("");
    if (++calls == 1) first_expired.set_value();
  });
  waiters.publish(1, "");
  const auto start = Waiters::Clock::now();
  waiters.wait(1, start + 10s, answers.for_waiter(0));
  waiters.wait(1, start + 30ms, answers.for_waiter(1));
  ASSERT_EQ(first_expired.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_LT(Waiters::Clock::now() - start, 1s);
  EXPECT_EQ(answers.snapshot().count(1), 1u);
  EXPECT_EQ(answers.snapshot().count(0), 0u);
}

TEST(ChangeWaiters, StopAnswersEveryWaiterAndEveryLaterOneAtOnce) {
  std::atomic<int> expired_calls = 0;
  Answers answers;
  {
    Waiters waiters([&](std::vector<Waiters::Done>) { ++expired_calls; });
    waiters.publish(3, "current");
    for (int n = 0; n < 100; ++n) waiters.wait(3, far_away(), answers.for_waiter(n));
    waiters.stop();
    EXPECT_EQ(answers.snapshot().size(), 100u);
    waiters.wait(3, far_away(), answers.for_waiter(100));
    EXPECT_EQ(answers.snapshot().at(100), "current");
    waiters.shut_down();
    waiters.wait(3, Waiters::Clock::now(), answers.for_waiter(101));
  }
  EXPECT_EQ(answers.snapshot().size(), 102u);
  EXPECT_EQ(expired_calls, 0);
}

}  // namespace
}  // namespace quillet
