#include "store/trade_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "store/store_test_support.h"
#include "store/trade_store.h"
#include "tests/support/wait_until.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::TestDataDir;

class TradeFeedTest : public ::testing::Test {
 protected:
  void post(const std::string& text) { ASSERT_TRUE(add_order_details(data_.dir, text).committed); }

  // Parks a waiter holding `seen`; the future gets its answer's text ("" for a failed read).
  std::future<std::string> wait(std::uint64_t seen, std::chrono::milliseconds wait = 10s) {
    auto answer = std::make_shared<std::promise<std::string>>();
    feed_.wait_for_change(seen, TradeFeed::Clock::now() + wait, [answer](const ServedTradesPtr& s) {
      answer->set_value(s ? s->text : "");
    });
    return answer->get_future();
  }

  TestDataDir data_;
  TradeFeed feed_{data_.dir};
};

TEST_F(TradeFeedTest, ServesTheTableWithAVersionThatFollowsTheText) {
  auto empty = feed_.read_now();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "null");
  post("1,eurusd,1,BUY");
  auto one = feed_.read_now();
  EXPECT_EQ(one->text, "1,EURUSD,1.0,buy");
  EXPECT_EQ(one->records->size(), 1u);
  EXPECT_NE(one->version, empty->version);
  post("null");
  EXPECT_EQ(feed_.read_now()->version, empty->version);         // the same text, the same version
  EXPECT_EQ(trades_version("1,EURUSD,1.0,buy"), one->version);  // and so after a restart
  EXPECT_LT(one->version, std::uint64_t{1} << 63);
}

// The post hands over the connection it holds open; it is read with only when the file
// changed since the list last read.
TEST_F(TradeFeedTest, ReadsWithTheGivenConnectionOnlyWhenTheFileChanged) {
  post("1,A,1,b");
  int reads = 0;
  const TableRead read_table = [&] {
    ++reads;
    return get_all_orders(data_.dir);
  };
  EXPECT_EQ(feed_.read_now(read_table)->text, "1,A,1.0,b");
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(feed_.read_now(read_table)->text, "1,A,1.0,b");
  EXPECT_EQ(reads, 1);
  post("2,A,1,b");
  EXPECT_EQ(feed_.read_now()->text, "2,A,1.0,b");  // read on a connection of its own
  EXPECT_EQ(reads, 1);
}

// A position with a NULL field cannot be written for the receivers, who get "-1" and change
// nothing; the read itself stands (the console shows every position), so an unchanged file
// is not read again and its error line is not repeated.
TEST_F(TradeFeedTest, APositionThatCannotBeWrittenServesMinusOneButTheReadStands) {
  post("6,EURUSD,1,buy");
  TestDataDir::exec(data_.dir.open_trades(),
                    "INSERT INTO trade_details VALUES (5, NULL, 1, 'buy')");
  LogCapture log;
  const auto served = feed_.read_now();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->text, "-1");
  EXPECT_EQ(served->records->size(), 2u);
  EXPECT_EQ(feed_.read_now(), served);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "ERROR:root:list_of_dict_to_string: a position lacks its ticket, "
                             "symbol, lot size or order type"});
}

TEST_F(TradeFeedTest, AWaiterIsAnsweredByTheFirstReadThatFindsAnotherList) {
  const auto seen = feed_.read_now()->version;
  auto answer = wait(seen);
  feed_.read_now();  // the same list: nobody is woken
  EXPECT_EQ(answer.wait_for(20ms), std::future_status::timeout);
  post("7,XAUUSD,0.5,sell");
  feed_.read_now();
  ASSERT_EQ(answer.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(answer.get(), "7,XAUUSD,0.5,sell");
  EXPECT_EQ(wait(seen).get(), "7,XAUUSD,0.5,sell");  // a stale version: at once
}

// A receiver holding the list last read waits without a read of its own: a change
// committed before it came and not yet read still reaches it with the next read.
TEST_F(TradeFeedTest, AWaiterHoldingTheListLastReadIsWokenByTheNextReadThatFindsAChange) {
  const auto seen = feed_.read_now()->version;
  post("3,EURUSD,1,buy");
  ASSERT_TRUE(feed_.is_current(seen));
  auto answer = std::make_shared<std::promise<std::string>>();
  TradeFeed::Done done = [answer](const ServedTradesPtr& s) { answer->set_value(s->text); };
  ASSERT_TRUE(feed_.wait_if_current(seen, TradeFeed::Clock::now() + 10s, done));
  auto got = answer->get_future();
  EXPECT_EQ(got.wait_for(20ms), std::future_status::timeout);
  const auto now = feed_.read_now()->version;
  ASSERT_EQ(got.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(got.get(), "3,EURUSD,1.0,buy");
  TradeFeed::Done behind = [](const ServedTradesPtr&) { FAIL() << "a stale version parked"; };
  EXPECT_FALSE(feed_.wait_if_current(seen, TradeFeed::Clock::now() + 10s, behind));
  EXPECT_TRUE(behind) << "a refused waiter stays with its caller";
  EXPECT_TRUE(feed_.is_current(now));
}

// A read under way may give a list older than one committed meanwhile, so until it ends a
// receiver holding the list last read does not wait without a read of its own.
TEST_F(TradeFeedTest, NobodyWaitsWithoutAReadWhileAReadIsUnderWay) {
  const auto seen = feed_.read_now()->version;
  post("4,EURUSD,1,buy");
  std::future<ServedTradesPtr> read;
  {
    Database holder(data_.dir.open_trades());
    holder.execute("BEGIN EXCLUSIVE");  // the read of the new list waits for this
    read = std::async(std::launch::async, [this] { return feed_.read_now(); });
    EXPECT_TRUE(testing::wait_until([&] { return !feed_.is_current(seen); }));
    TradeFeed::Done done = [](const ServedTradesPtr&) { FAIL() << "parked during a read"; };
    EXPECT_FALSE(feed_.wait_if_current(seen, TradeFeed::Clock::now() + 10s, done));
  }
  const auto now = read.get();
  EXPECT_EQ(now->text, "4,EURUSD,1.0,buy");
  EXPECT_TRUE(feed_.is_current(now->version));
}

TEST_F(TradeFeedTest, AtItsDeadlineAWaiterGetsAFreshRead) {
  const auto seen = feed_.read_now()->version;
  auto answer = wait(seen, 100ms);
  post("9,GBPUSD,2,buy");  // nobody reads the table before the deadline
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(answer.get(), "9,GBPUSD,2.0,buy");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(TradeFeedTest, StoppingAnswersEveryWaiterWithTheCurrentList) {
  post("1,A,1,b");
  const auto seen = feed_.read_now()->version;
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 50; ++i) answers.push_back(wait(seen));
  EXPECT_EQ(feed_.waiting(), 50u);
  feed_.stop_waiting();
  for (auto& a : answers) EXPECT_EQ(a.get(), "1,A,1.0,b");
  EXPECT_EQ(wait(seen).get(), "1,A,1.0,b");
}

// Reads run one at a time and publish in order, so a waiter is never woken by a list older
// than the one it holds while the sender moves on.
TEST_F(TradeFeedTest, AWaiterIsNeverAnsweredWithAnOlderList) {
  auto ticket = [](const std::string& text) { return text == "null" ? 0 : std::stoi(text); };
  std::atomic<bool> done = false;
  std::atomic<int> backwards = 0, woken = 0;
  {
    std::jthread sender([&] {
      for (int n = 1; n <= 60; ++n) {
        post(std::to_string(n) + ",EURUSD,1,buy");
        feed_.read_now();  // as the post route does once its list has committed
        std::this_thread::sleep_for(1ms);
      }
      done = true;
    });
    std::vector<std::jthread> readers;
    for (int r = 0; r < 4; ++r)
      readers.emplace_back([&] {
        while (!done) {
          const auto held = feed_.read_now();
          const std::string answer = wait(held->version, 20ms).get();
          if (ticket(answer) < ticket(held->text)) ++backwards;
          woken += answer != held->text;
        }
      });
  }
  EXPECT_EQ(backwards, 0);
  EXPECT_GT(woken, 0) << "no waiter saw a change; the test proves little";
}

}  // namespace
}  // namespace quillet
