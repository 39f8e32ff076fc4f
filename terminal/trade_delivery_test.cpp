// Receivers that send the version they hold and may wait: answered when the list changes,
// at once when they are behind, at the end of their wait otherwise; never a thread each.
#include "terminal/trade_delivery.h"

#include <future>

#include "terminal/copy_path_test_support.h"

namespace quillet {
namespace {

// A reply and when it came.
struct Timed {
  testing::HttpResult reply;
  steady_clock::time_point at;
};

class InstantDeliveryTest : public CopyPathTest {
 protected:
  // An admitted receiver 701 and the master, with the snapshots loaded.
  void start_admitted(ServerOptions options = testing::TestServer::test_options()) {
    ASSERT_TRUE(add_slave_account(dir_, "Ann", 701, std::nullopt, std::nullopt));
    ASSERT_TRUE(add_master_account(dir_, "M", 9001, "pw"));
    start(true, options);
    ASSERT_EQ(eventually("/api-slave-account", "701"), "701");
    ASSERT_TRUE(master_loaded());
  }

  testing::HttpResult orders(const std::string& query = "") {
    return testing::send({"GET", server_->url("/api-master-orders?slave_number=701" + query)});
  }

  std::future<Timed> orders_later(const std::string& query) {
    return std::async(std::launch::async, [this, query] {
      auto reply = orders(query);
      return Timed{std::move(reply), steady_clock::now()};
    });
  }

  // Waits until `n` receivers are parked at the hub.
  void until_waiting(std::size_t n) {
    ASSERT_TRUE(testing::wait_until([&] { return live_->trade_feed->waiting() == n; }))
        << live_->trade_feed->waiting() << " wait";
  }

  static std::string wait_for(const std::string& version, int ms) {
    return "&version=" + version + "&wait=" + std::to_string(ms);
  }
};

TEST_F(InstantDeliveryTest, EveryListCarriesAVersionThatChangesWithIt) {
  start_admitted();
  const auto empty = orders();
  EXPECT_EQ(empty.body, "null");
  const std::string first = empty.header("x-trades-version");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.find_first_not_of("0123456789"), std::string::npos) << first;
  ASSERT_EQ(post_trades("1,EURUSD,1,buy"), "success");
  const auto one = orders();
  EXPECT_NE(one.header("x-trades-version"), first);
  EXPECT_EQ(orders().header("x-trades-version"), one.header("x-trades-version"));
  ASSERT_EQ(post_trades("null"), "order_not_found");
  EXPECT_EQ(orders().header("x-trades-version"), first);
  // Words that are no list carry none.
  EXPECT_FALSE(testing::send({"GET", server_->url("/api-master-orders?slave_number=9")})
                   .has("x-trades-version"));
}

// Without the refresh loop only the post itself can wake the waiter.
TEST_F(InstantDeliveryTest, AWaitingReceiverIsAnsweredWithinMillisecondsOfAPost) {
  start(false);
  live_->active_accounts.publish(ActiveAccounts({SlaveAccount{1, "Ann", 701, true}}));
  live_->master_account.publish(StoredMaster{MasterAccount{"M", 9001, "pw"}});
  const std::string version = orders().header("x-trades-version");
  auto waiting = orders_later(wait_for(version, 10'000));
  until_waiting(1);
  ASSERT_EQ(post_trades("7,XAUUSD,0.5,sell"), "success");
  const auto post_answered = steady_clock::now();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  const Timed got = waiting.get();
  EXPECT_EQ(got.reply.body, "7,XAUUSD,0.5,sell");
  EXPECT_EQ(got.reply.header("x-trades-version"), orders().header("x-trades-version"));
  EXPECT_LT(got.at - post_answered, milliseconds(50));
}

TEST_F(InstantDeliveryTest, AStaleVersionOrNoWaitIsAnsweredAtOnce) {
  start_admitted();
  ASSERT_EQ(post_trades("1,EURUSD,1,buy"), "success");
  for (const std::string& query :
       {wait_for("12345", 10'000), wait_for("0", 10'000),
        std::string("&version=") + orders().header("x-trades-version")}) {
    SCOPED_TRACE(query);
    const auto start = steady_clock::now();
    EXPECT_EQ(orders(query).body, "1,EURUSD,1.0,buy");
    EXPECT_LT(steady_clock::now() - start, milliseconds(200));
  }
}

TEST_F(InstantDeliveryTest, TheWaitEndsOnTimeWithTheSameList) {
  start_admitted();
  ASSERT_EQ(post_trades("1,EURUSD,1,buy"), "success");
  const auto held = orders();
  const auto start = steady_clock::now();
  const auto again = orders(wait_for(held.header("x-trades-version"), 300));
  const auto took = steady_clock::now() - start;
  EXPECT_EQ(again.body, held.body);
  EXPECT_EQ(again.header("x-trades-version"), held.header("x-trades-version"));
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(500));
}

TEST_F(InstantDeliveryTest, TheInputsFollowTheQueryRules) {
  start_admitted();
  EXPECT_EQ(orders("&version=abc&wait=100").status, 422);
  EXPECT_EQ(orders("&version=1&wait=soon").status, 422);
  // A wait beyond the longest is cut to it, not refused; a stale version answers at once.
  EXPECT_EQ(orders("&version=1&wait=99999999").body, "null");
}

TEST_F(InstantDeliveryTest, AReceiverSwitchedOffWhileItWaitsGetsNotAllowed) {
  start_admitted();
  const std::string version = orders().header("x-trades-version");
  auto waiting = orders_later(wait_for(version, 10'000));
  until_waiting(1);
  ASSERT_TRUE(set_slave_enabled(dir_, 1, false));
  ASSERT_EQ(eventually("/api-slave-account", "-1"), "-1");
  ASSERT_EQ(post_trades("1,EURUSD,1,buy"), "success");
  const Timed got = waiting.get();
  EXPECT_EQ(got.reply.body, "not_allowed");
  EXPECT_FALSE(got.reply.has("x-trades-version"));
}

TEST_F(InstantDeliveryTest, StoppingAnswersEveryWaiterAtOnce) {
  start_admitted();
  ASSERT_EQ(post_trades("1,EURUSD,1,buy"), "success");
  const std::string version = orders().header("x-trades-version");
  std::vector<std::future<Timed>> waiting;
  for (int i = 0; i < 20; ++i) waiting.push_back(orders_later(wait_for(version, 20'000)));
  until_waiting(20);
  const auto start = steady_clock::now();
  server_->stop();
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  for (auto& w : waiting) {
    const Timed got = w.get();
    EXPECT_EQ(got.reply.status, 200);
    EXPECT_EQ(got.reply.body, "1,EURUSD,1.0,buy");
  }
}

// A waiter holds its connection, so the cap on connections counts it.
TEST_F(InstantDeliveryTest, WaitersCountAgainstTheConnectionCap) {
  ServerOptions options = testing::TestServer::test_options();
  options.max_connections = 3;
  start_admitted(options);
  const std::string version = orders().header("x-trades-version");
  std::vector<std::future<std::string>> waiting;
  // Three at once while the places are still held by the requests before: a connection
  // asked to make room while its request is read still parks it, and answers its client.
  for (int i = 0; i < 3; ++i)
    waiting.push_back(std::async(std::launch::async, [&] {
      // The connections of the requests before may not be let go of yet.
      for (int attempt = 0; attempt < 100; ++attempt) {
        try {
          return orders(wait_for(version, 10'000)).body;
        } catch (const std::runtime_error&) {
          std::this_thread::sleep_for(milliseconds(10));
        }
      }
      return std::string("never parked");
    }));
  until_waiting(3);
  EXPECT_THROW(orders(), std::runtime_error);
  server_->stop();
  for (auto& w : waiting) EXPECT_EQ(w.get(), "null");
}

}  // namespace
}  // namespace quillet
