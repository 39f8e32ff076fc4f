// The connection status table: latest request per number, bounded, strangers kept apart.
#include "terminal/connection_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace quillet {
namespace {

using namespace std::chrono;
using R = ReceiverAnswer;

class ConnectionStatusTest : public ::testing::Test {
 protected:
  std::vector<std::int64_t> numbers() const {
    std::vector<std::int64_t> out;
    for (const auto& seen : status.receivers()) out.push_back(seen.account_number);
    return out;
  }

  void tick() { now += seconds(1); }

  TimePoint now = sys_days{year{2026} / 3 / 10};
  ConnectionStatus status{[this] { return now; }, 3, 2};
};

TEST_F(ConnectionStatusTest, KeepsTheLatestRequestPerNumberMostRecentFirst) {
  EXPECT_TRUE(status.receivers().empty());
  status.receiver_asked(701, R::null_word, true);
  tick();
  status.receiver_asked(702, R::trades, true);
  tick();
  status.receiver_asked(701, R::failed, true);
  EXPECT_EQ(numbers(), (std::vector<std::int64_t>{701, 702}));
  const ReceiverSeen latest = status.receivers().front();
  EXPECT_EQ(latest.answer, R::failed);
  EXPECT_EQ(latest.at, now);
}

TEST_F(ConnectionStatusTest, StrangersPushOutOnlyEachOther) {
  for (std::int64_t n : {701, 702, 703}) {
    status.receiver_asked(n, R::trades, true);
    tick();
  }
  for (std::int64_t n = 1; n <= 50; ++n) {
    status.receiver_asked(n, R::not_allowed, false);
    tick();
  }
  EXPECT_EQ(numbers(), (std::vector<std::int64_t>{50, 49, 703, 702, 701}));
  // Beyond its capacity the stored accounts' table forgets the one seen longest ago.
  status.receiver_asked(704, R::trades, true);
  EXPECT_EQ(numbers(), (std::vector<std::int64_t>{704, 50, 49, 703, 702}));
}

TEST_F(ConnectionStatusTest, ANumberMovesWhenItsAccountIsAddedOrDeleted) {
  status.receiver_asked(701, R::not_allowed, false);
  tick();
  status.receiver_asked(701, R::null_word, true);  // the account was added meanwhile
  ASSERT_EQ(numbers(), (std::vector<std::int64_t>{701}));
  tick();
  status.receiver_asked(701, R::not_allowed, false);  // and deleted again
  ASSERT_EQ(numbers(), (std::vector<std::int64_t>{701}));
  EXPECT_EQ(status.receivers().front().answer, R::not_allowed);
}

TEST_F(ConnectionStatusTest, TheSenderKeepsItsLastAcceptedPostThroughRefusals) {
  EXPECT_EQ(status.sender(), std::nullopt);
  status.sender_posted(9001, SenderAnswer::success);
  const TimePoint accepted = now;
  tick();
  status.sender_posted(9002, SenderAnswer::not_allowed, SenderRefusal::wrong_number);
  const auto last = status.sender();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->at, now);
  EXPECT_EQ(last->master_number, 9002);
  EXPECT_EQ(last->answer, SenderAnswer::not_allowed);
  EXPECT_EQ(last->refusal, SenderRefusal::wrong_number);
  EXPECT_EQ(last->last_accepted, accepted);
  tick();
  status.sender_posted(9001, SenderAnswer::failed);
  EXPECT_EQ(status.sender()->last_accepted, now);  // failed is an accepted post gone wrong
}

TEST(ConnectionStatus, RecordsFromManyThreadsAtOnce) {
  ConnectionStatus status{[] { return system_clock::now(); }, 64, 16};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&status, t] {
      for (int i = 0; i < 20000; ++i) {
        status.receiver_asked(i % 100, R::trades, i % 100 < 50);
        if (i % 1000 == 0) status.sender_posted(t, SenderAnswer::success);
      }
    });
  for (auto& thread : threads) thread.join();
  // Every stored number stays; of the strangers, the 16 seen last (which ones depends on
  // the threads' order).
  const auto all = status.receivers();
  EXPECT_EQ(all.size(), 66u);
  for (std::int64_t n = 0; n < 50; ++n)
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [n](const ReceiverSeen& s) {
      return s.account_number == n;
    })) << n;
  EXPECT_TRUE(status.sender());
}

TEST(ConnectionStatus, ReplyWordsAreTheOnesTheEAsGet) {
  EXPECT_STREQ(reply_word(R::trades), "trades");
  EXPECT_STREQ(reply_word(R::null_word), "null");
  EXPECT_STREQ(reply_word(R::not_allowed), "not_allowed");
  EXPECT_STREQ(reply_word(R::failed), "-1");
  EXPECT_STREQ(reply_word(SenderAnswer::success), "success");
  EXPECT_STREQ(reply_word(SenderAnswer::failed), "failed");
  EXPECT_STREQ(reply_word(SenderAnswer::not_allowed), "not_allowed");
  EXPECT_STREQ(reply_word(SenderAnswer::order_not_found), "order_not_found");
}

}  // namespace
}  // namespace quillet
