// The copy path through the real server: snapshots, refresh loop and the three endpoints.
#include "terminal/terminal_routes.h"

#include <gtest/gtest.h>

#include <atomic>

#include "terminal/copy_path_test_support.h"

namespace quillet {
namespace {

using namespace std::chrono;
using testing::send;

// Both accounts are in the store, but start(false) runs no refresh loop, so the snapshots the
// endpoints read never take them in. A hub in that state must refuse: the account list reads -1,
// and receiver and sender both get not_allowed.
TEST_F(CopyPathTest, BeforeTheFirstCycleNobodyIsAdmitted) {
  ASSERT_TRUE(add_slave_account(dir_, "Ann", 701, std::nullopt, std::nullopt));
  ASSERT_TRUE(add_master_account(dir_, "M", 9001, "pw"));
  start(false);
  EXPECT_EQ(get("/api-slave-account"), "-1");
  EXPECT_EQ(get("/api-master-orders?slave_number=701"), "not_allowed");
  // refusal_of finds no master in the snapshot and gives up before any password is compared.
  EXPECT_EQ(post_trades("1,EURUSD,0.1,buy"), "not_allowed");
  EXPECT_EQ(stored_trades(), "");
}

TEST_F(CopyPathTest, AdmissionFollowsTheStoreWithinOneCycle) {
  start();
  EXPECT_EQ(get("/api-slave-account"), "-1");
  // The test clock stands at noon on 10 March. 701 is on the last day of its window, which still
  // counts; 702 has no bounds; 703 begins tomorrow and must stay out of the list.
  ASSERT_TRUE(add_slave_account(dir_, "Ann", 701, "2026-03-01", "2026-03-10"));
  ASSERT_TRUE(add_slave_account(dir_, "Bob", 702, std::nullopt, std::nullopt));
  ASSERT_TRUE(add_slave_account(dir_, "Cy", 703, "2026-03-11", std::nullopt));
  EXPECT_EQ(eventually("/api-slave-account", "701,702"), "701,702");
  EXPECT_EQ(get("/api-master-orders?slave_number=702"), "null");
  EXPECT_EQ(get("/api-master-orders?slave_number=703"), "not_allowed");

  // The store functions take the row's id, not the account number: 2 is Bob, added second, and 1
  // below is Ann.
  ASSERT_TRUE(set_slave_enabled(dir_, 2, false));
  EXPECT_EQ(eventually("/api-slave-account", "701"), "701");
  EXPECT_EQ(get("/api-master-orders?slave_number=702"), "not_allowed");
  ASSERT_TRUE(delete_slave_account(dir_, 1));
  EXPECT_EQ(eventually("/api-slave-account", "-1"), "-1");

  // 18:31 UTC is past midnight in Kolkata: 701's window (had it stayed) would be over and
  // 703's begins, with no request needed to notice. The clock jumps there, which the loop
  // asleep over unchanged files follows within a second.
  ASSERT_TRUE(add_slave_account(dir_, "Dee", 704, std::nullopt, "2026-03-10"));
  EXPECT_EQ(eventually("/api-slave-account", "704"), "704");
  // Noon plus 6:31 is 18:31 UTC, which at UTC+5:30 is 00:01 on 11 March: one minute after 704's
  // last day and one minute into 703's first.
  offset_ = hours(6) + minutes(31);
  EXPECT_EQ(eventually("/api-slave-account", "703", milliseconds(1500)), "703");
}

TEST_F(CopyPathTest, SenderPostsReachTheNextReceiverAtOnce) {
  ASSERT_TRUE(add_slave_account(dir_, "Ann", 701, std::nullopt, std::nullopt));
  // The blanks around the stored password do not count: refusal_of trims the stored and the posted
  // password alike before it compares them.
  ASSERT_TRUE(add_master_account(dir_, "M", 9001, " pw "));
  start();
  ASSERT_EQ(eventually("/api-slave-account", "701"), "701");
  ASSERT_TRUE(master_loaded());

  // Decoded this is 501,eurusd,0.010,buy|502,XAUUSD,1,SELL. The receiver gets the stored form, not
  // the posted text: the symbol in capitals, the side in small letters, 0.010 as 0.01 and 1 as
  // 1.0.
  const char* list = "501%2Ceurusd%2C0.010%2Cbuy%7C502%2CXAUUSD%2C1%2CSELL";
  EXPECT_EQ(post_trades(list), "success");
  EXPECT_EQ(get("/api-master-orders?slave_number=701"), "501,EURUSD,0.01,buy|502,XAUUSD,1.0,sell");
  // A post is the whole list of open trades, not an addition to it: 501 is missing here and so
  // goes, 502 stays and 503 is new.
  EXPECT_EQ(post_trades("502,XAUUSD,1,sell|503,GBPUSD,2.5,buy"), "success");
  EXPECT_EQ(get("/api-master-orders?slave_number=701"), "502,XAUUSD,1.0,sell|503,GBPUSD,2.5,buy");
  // The null word is recognised in any mix of case. order_not_found is no refusal here: the empty
  // list was committed, and the next receiver is told that nothing is open.
  EXPECT_EQ(post_trades("NuLl"), "order_not_found");
  EXPECT_EQ(get("/api-master-orders?slave_number=701"), "null");
}

// app.log gets one line per post that changed the table and none for the repeats that
// keep the sender's connection alive.
TEST_F(CopyPathTest, OnlyPostsThatChangeTheTradesWriteAnInfoLine) {
  ASSERT_TRUE(add_master_account(dir_, "M", 9001, "pw"));
  start();
  ASSERT_TRUE(master_loaded());
  LogCapture log;
  // Traced through the table: the first list adds 1 and 2, and its repeat writes nothing. The
  // third changes the lot of 2 from 1 to 0.5, adds 3 and removes 1. The first null removes 2 and
  // 3, and the second finds nothing left to remove.
  for (const char* list : {"1,EURUSD,1,buy|2,GBPUSD,1,sell", "1,EURUSD,1,buy|2,GBPUSD,1,sell",
                           "2,GBPUSD,0.5,sell|3,XAUUSD,1,buy", "null", "null"})
    post_trades(list);
  EXPECT_EQ(post_trades("4,EURUSD,1,buy", "wrong"), "not_allowed");
  // Lines of a higher level are captured too, so the warning for the refused post comes last, and
  // that post has no line about changed trades.
  EXPECT_EQ(
      log.lines(LogLevel::info),
      (std::vector<std::string>{
          "INFO:root:The sender's post changed the open trades: 2 added, 0 changed, 0 removed",
          "INFO:root:The sender's post changed the open trades: 1 added, 1 changed, 1 removed",
          "INFO:root:The sender's post changed the open trades: 0 added, 0 changed, 2 removed",
          "WARNING:root:Wrong master password in a post from 127.0.0.1; after 10 within a "
          "minute its posts are refused until the minute has passed."}));
}

TEST_F(CopyPathTest, OnlyTheMasterWithItsPasswordMayPost) {
  ASSERT_TRUE(add_master_account(dir_, "M", 9001, "Secret"));
  ASSERT_TRUE(add_order_details(dir_, "7,EURUSD,1,buy").committed);
  start();
  ASSERT_TRUE(master_loaded());
  struct Case {
    const char* password;
    const char* number;
    const char* reply;
  };
  // The refused cases differ from the stored pair in one point each: the case of a letter, the
  // number, and one letter too many after a correct start. The last has a space before and a tab
  // after the password, which are trimmed away.
  for (auto c : {Case{"secret", "9001", "not_allowed"}, Case{"Secret", "9002", "not_allowed"},
                 Case{"Secrets", "9001", "not_allowed"}, Case{"%20Secret%09", "9001", "success"}}) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(post_trades("8,EURUSD,1,buy", c.password, c.number), c.reply);
  }
  // Trade 7 was put into the store directly. The one accepted list does not name it, so only 8
  // remains.
  EXPECT_EQ(stored_trades(), "8,EURUSD,1.0,buy");
}

// The console's connection status rests on these records: each reply as the EA got it, and
// why a post was refused, which the sender itself never learns.
TEST_F(CopyPathTest, EveryReplyIsRecordedWithWhatDecidedIt) {
  ASSERT_TRUE(add_slave_account(dir_, "Ann", 701, std::nullopt, std::nullopt));
  // Bob is stored but switched off, which makes him a known account that is not admitted, unlike
  // 777 below, which is not stored at all.
  ASSERT_TRUE(add_slave_account(dir_, "Bob", 702, std::nullopt, std::nullopt, false));
  ASSERT_TRUE(add_master_account(dir_, "M", 9001, "pw"));
  start();
  ASSERT_EQ(eventually("/api-slave-account", "701"), "701");
  ASSERT_TRUE(master_loaded());
  using R = ReceiverAnswer;
  const auto last_answer = [&](std::int64_t number) -> std::optional<R> {
    for (const auto& seen : status_.receivers())
      if (seen.account_number == number) return seen.answer;
    return std::nullopt;
  };
  // The requests for the account list made while starting leave no record, because that endpoint
  // does not go through recorded(); only a call that names a receiver does.
  EXPECT_EQ(last_answer(701), std::nullopt);
  EXPECT_EQ(get("/api-master-orders?slave_number=701"), "null");
  EXPECT_EQ(last_answer(701), R::null_word);
  ASSERT_EQ(post_trades("1,EURUSD,1,buy"), "success");
  EXPECT_EQ(get("/api-master-orders?slave_number=701"), "1,EURUSD,1.0,buy");
  EXPECT_EQ(last_answer(701), R::trades);
  // Both callers get the same word. The difference reaches only the status, since recorded() also
  // passes on whether the refused number belongs to a stored account.
  EXPECT_EQ(get("/api-master-orders?slave_number=702"), "not_allowed");
  EXPECT_EQ(get("/api-master-orders?slave_number=777"), "not_allowed");
  EXPECT_EQ(last_answer(702), R::not_allowed);
  EXPECT_EQ(last_answer(777), R::not_allowed);
  // The records take their time from the test clock, which has not moved in this test, so an exact
  // comparison holds.
  for (const auto& seen : status_.receivers()) EXPECT_EQ(seen.at, noon) << seen.account_number;

  struct Case {
    const char* trade_str;
    const char* password;
    const char* number;
    SenderAnswer answer;
    SenderRefusal refusal;
  };
  using A = SenderAnswer;
  using Why = SenderRefusal;
  // The first three cases get the same word and differ only in the recorded refusal. The lot
  // "lots" passes both checks and fails when the list is stored, so its answer is failed while its
  // refusal is none.
  for (auto c : {Case{"1,EURUSD,1,buy", "wrong", "9001", A::not_allowed, Why::wrong_password},
                 Case{"1,EURUSD,1,buy", "pw", "9002", A::not_allowed, Why::wrong_number},
                 Case{"1,EURUSD,1,buy", "wrong", "9002", A::not_allowed, Why::wrong_both},
                 Case{"null", "pw", "9001", A::order_not_found, Why::none},
                 Case{"1,EURUSD,lots,buy", "pw", "9001", A::failed, Why::none},
                 Case{"1,EURUSD,1,buy", "pw", "9001", A::success, Why::none}}) {
    SCOPED_TRACE(std::string(c.password) + " " + c.number);
    EXPECT_EQ(post_trades(c.trade_str, c.password, c.number), reply_word(c.answer));
    const auto sender = status_.sender();
    ASSERT_TRUE(sender);
    // The number recorded is the one the sender posted, also when it is not the master's.
    EXPECT_EQ(sender->master_number, std::stoll(c.number));
    EXPECT_EQ(sender->answer, c.answer);
    EXPECT_EQ(sender->refusal, c.refusal);
  }
}

TEST_F(CopyPathTest, PostsBeforeAnyMasterIsStoredAreRefusedForThat) {
  start(false);
  EXPECT_EQ(post_trades("1,EURUSD,1,buy"), "not_allowed");
  ASSERT_TRUE(status_.sender());
  EXPECT_EQ(status_.sender()->refusal, SenderRefusal::no_master);
  // A refused post is recorded as the last answer but does not count as an accepted one.
  EXPECT_EQ(status_.sender()->last_accepted, std::nullopt);
}

// A master saved without a password (by an older hub, or in the file) would let any
// computer on the network post trades for every receiver to copy.
TEST_F(CopyPathTest, AStoredMasterWithoutPasswordAdmitsNoPost) {
  start();
  for (const char* stored : {"", " \t "}) {
    SCOPED_TRACE(::testing::PrintToString(stored));
    ASSERT_TRUE(add_master_account(dir_, "M", 9001, stored));
    // The wait is for this round's exact password. Waiting for just any master would let the
    // second round run against the snapshot left by the first.
    ASSERT_TRUE(testing::wait_until([&] {
      const auto master = live_->master_account.load();
      return master && *master && (*master)->password == stored;
    }));
    // Two blanks trim to nothing, just as the stored password does, so a comparison would find
    // them equal. refusal_of therefore returns no_password before it compares.
    EXPECT_EQ(post_trades("1,EURUSD,1,buy", "%20%20"), "not_allowed");
    EXPECT_EQ(status_.sender()->refusal, SenderRefusal::no_password);
    EXPECT_EQ(post_trades("1,EURUSD,1,buy", "x"), "not_allowed");
    EXPECT_EQ(stored_trades(), "");
  }
}

TEST_F(CopyPathTest, WrongPasswordsPauseTheirAddressForTheRestOfTheMinute) {
  ASSERT_TRUE(add_master_account(dir_, "M", 9001, "pw"));
  start();
  ASSERT_TRUE(master_loaded());
  // The throttle counts by the peer's address, so the test sends from different loopback addresses
  // to act as separate computers.
  const std::string guesser = "127.0.0.2";
  LogCapture log;
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(post_trades("1,EURUSD,1,buy", "guess" + std::to_string(i), "9001", guesser),
              "not_allowed");
  const std::vector<std::string> warned{
      "WARNING:root:Wrong master password in a post from 127.0.0.2; after 10 within a minute "
      "its posts are refused until the minute has passed."};
  EXPECT_EQ(log.lines(), warned) << "one line per address and minute, no password in it";
  // Paused: even the right password is not looked at, while other addresses go on.
  EXPECT_EQ(post_trades("1,EURUSD,1,buy", "pw", "9001", guesser), "not_allowed");
  EXPECT_EQ(status_.sender()->refusal, SenderRefusal::too_many_wrong_passwords);
  EXPECT_EQ(stored_trades(), "");
  EXPECT_EQ(post_trades("2,EURUSD,1,buy", "pw", "9001", "127.0.0.3"), "success");
  // The clock stood still during the ten guesses, so their minute runs from offset 0: at 59
  // seconds the address is still paused, at 60 it is free again.
  offset_ = seconds(59);
  EXPECT_EQ(post_trades("1,EURUSD,1,buy", "pw", "9001", guesser), "not_allowed");
  offset_ = seconds(60);
  EXPECT_EQ(post_trades("1,EURUSD,1,buy", "pw", "9001", guesser), "success");
  // One wrong password in a new minute warns again but is far from the ten that pause the address.
  EXPECT_EQ(post_trades("1,EURUSD,1,buy", "guess", "9001", guesser), "not_allowed");
  EXPECT_EQ(log.count_prefix("WARNING:root:Wrong master password in a post from 127.0.0.2"), 2u);
  // The total equals the count for the guesser's address, so no other address caused a warning.
  EXPECT_EQ(log.count_prefix("WARNING:root:"), 2u);
}

TEST_F(CopyPathTest, AStoredMasterNumberThatIsNoWholeNumberFailsThePost) {
  {
    // The row is written with plain SQL because add_master_account takes the number as an integer;
    // the value here has a letter o in it. The block closes the database before the server starts.
    Database db(dir_.master_account());
    db.execute("INSERT INTO master_details VALUES ('M', '90o1', 'pw')");
  }
  start();
  ASSERT_TRUE(master_loaded());
  // The password is checked first, so a sender without it gets the usual refusal and learns
  // nothing of the unreadable number.
  EXPECT_EQ(post_trades("1,EURUSD,1,buy", "wrong", "9001"), "not_allowed");
  // Capturing begins after the wrong password was posted, which keeps its warning out of the exact
  // comparison below.
  LogCapture log;
  // With the right password refusal_of throws. route_add_orders catches that, logs it and answers
  // with the verdict it started from, which is failed.
  EXPECT_EQ(post_trades("1,EURUSD,1,buy", "pw", "9001"), "failed");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR:root:Error fetching enabled accounts: the "
                                                  "stored master account number does not read as "
                                                  "a whole number"});
  EXPECT_EQ(stored_trades(), "");
}

TEST_F(CopyPathTest, AListThatDoesNotCommitWholeAnswersFailedAndChangesNothing) {
  ASSERT_TRUE(add_master_account(dir_, "M", 9001, "pw"));
  ASSERT_TRUE(add_order_details(dir_, "7,EURUSD,1,buy").committed);
  start();
  ASSERT_TRUE(master_loaded());
  LogCapture log;
  // With a blank in front this is not the null word but a list whose one entry cannot be read.
  // Taking it for null would remove trade 7.
  EXPECT_EQ(post_trades("%20null"), "failed");
  // Entries 8 and 10 are sound, yet the unreadable lot of 9 keeps them out too: a list is stored
  // whole or not at all.
  EXPECT_EQ(post_trades("8,EURUSD,1,buy|9,GBPUSD,lots,buy|10,EURUSD,1,buy"), "failed");
  // The bar at the end (%7C) leaves an empty last entry, which is enough to fail the list.
  EXPECT_EQ(post_trades("9,EURUSD,1,buy%7C"), "failed");
  EXPECT_EQ(stored_trades(), "7,EURUSD,1.0,buy");
  EXPECT_EQ(log.count_prefix("ERROR:root:string_to_list_of_dict: "), 3u);
}

TEST_F(CopyPathTest, APositionPostedAgainWithASmallerLotIsServedWithIt) {
  ASSERT_TRUE(add_slave_account(dir_, "Ann", 701, std::nullopt, std::nullopt));
  ASSERT_TRUE(add_master_account(dir_, "M", 9001, "pw"));
  start();
  ASSERT_EQ(eventually("/api-slave-account", "701"), "701");
  ASSERT_TRUE(master_loaded());
  ASSERT_EQ(post_trades("1,EURUSD,0.5,buy|2,GBPUSD,1,sell"), "success");
  EXPECT_EQ(get("/api-master-orders?slave_number=701"), "1,EURUSD,0.5,buy|2,GBPUSD,1.0,sell");
  // Ticket 1 is already stored and only its lot differs, as after a partial close. Matching by
  // ticket alone would leave the receivers with 0.5.
  EXPECT_EQ(post_trades("1,EURUSD,0.2,buy|2,GBPUSD,1,sell"), "success");
  EXPECT_EQ(get("/api-master-orders?slave_number=701"), "1,EURUSD,0.2,buy|2,GBPUSD,1.0,sell");
}

TEST_F(CopyPathTest, RequestValidationComesFirst) {
  start(false);
  EXPECT_EQ(send({"GET", server_->url("/api-master-orders")}).status, 422);
  auto letters = send({"GET", server_->url("/api-master-orders?slave_number=abc")});
  EXPECT_EQ(letters.status, 422);
  EXPECT_EQ(Json::parse(letters.body)["message"][0]["loc"], Json::array({"query", "slave_number"}));
  // All three fields are at fault and are reported in one reply: trade_str is empty, master_number
  // is no integer and password is absent.
  auto missing = post("trade_str=&master_number=x");
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(Json::parse(missing.body)["message"].size(), 3u);
  // An input the route does not declare is ignored, not refused.
  EXPECT_EQ(get("/api-slave-account?anything=1"), "-1");
}

// The EAs cannot decode gzip, and whether a terminal asks for it is not known.
TEST_F(CopyPathTest, TerminalRepliesAreNeverCompressed) {
  std::string trades;
  {
    Database db(dir_.slave_accounts());
    db.begin();
    // The 200 rows make the replies long: the account list alone is 200 numbers of 8 digits and
    // 199 commas, 1799 bytes.
    for (int n = 1; n <= 200; ++n) {
      db.execute("INSERT INTO account_details (name, account_number, enabled) VALUES ('S', ?, 1)",
                 {std::int64_t{70000000 + n}});
      trades += (trades.empty() ? "" : "|") + std::to_string(n) + ",EURUSD,1.0,buy";
    }
    db.commit();
  }
  ASSERT_TRUE(add_order_details(dir_, trades).committed);
  start();
  ASSERT_TRUE(testing::wait_until([&] { return get("/api-slave-account") != "-1"; }));
  const std::vector<std::string> gzip = {"Accept-Encoding: gzip, deflate"};
  const testing::HttpResult replies[] = {
      send({"GET", server_->url("/api-slave-account"), "", gzip}),
      send({"GET", server_->url("/api-master-orders?slave_number=70000001"), "", gzip}),
      send({"POST",
            server_->url("/api-add-orders"),
            "trade_str=1&password=pw&master_number=" + std::string(2000, 'x'),
            {"Accept-Encoding: gzip", "Content-Type: application/x-www-form-urlencoded"}}),
  };
  EXPECT_EQ(replies[1].body, trades);
  // The refused value of 2000 letters comes back in the error text, which makes this reply long as
  // well.
  EXPECT_EQ(replies[2].status, 422);
  for (const auto& r : replies) {
    // A short body might be left uncompressed in any case, so the header check proves something
    // only for a long one.
    EXPECT_GE(r.body.size(), 1000u);
    EXPECT_FALSE(r.has("content-encoding")) << r.body.substr(0, 60);
  }
}

TEST_F(CopyPathTest, TerminalFormsMayEndInNulAndComeAsMultipart) {
  ASSERT_TRUE(add_master_account(dir_, "M", 9001, "pw"));
  start();
  ASSERT_TRUE(master_loaded());
  std::string body = "trade_str=1%2CEURUSD%2C1%2Cbuy&master_number=9001&password=pw";
  // The NUL comes right after the last field. If it stayed on, the password would no longer equal
  // pw and the post would be refused.
  body.push_back('\0');
  EXPECT_EQ(post(body).body, "success");
  std::string multipart =
      "--b\r\nContent-Disposition: form-data; name=\"trade_str\"\r\n\r\n2,GBPUSD,1,sell\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"master_number\"\r\n\r\n9001\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\npw\r\n--b--\r\n";
  EXPECT_EQ(send({"POST",
                  server_->url("/api-add-orders"),
                  multipart,
                  {"Content-Type: multipart/form-data; boundary=b"}})
                .body,
            "success");
  // Trade 1 from the first form is gone, so the multipart list was really stored and not merely
  // answered with success.
  EXPECT_EQ(stored_trades(), "2,GBPUSD,1.0,sell");
}

// Answering "null" here would tell every receiver to close its copies.
TEST_F(CopyPathTest, UnreadableTradesAnswerFailureNotNoPositionsAndRecover) {
  ASSERT_TRUE(add_slave_account(dir_, "Ann", 701, std::nullopt, std::nullopt));
  ASSERT_TRUE(add_order_details(dir_, "7,EURUSD,1,buy").committed);
  start();
  ASSERT_EQ(eventually("/api-slave-account", "701"), "701");
  auto file = dir_.open_trades();
  // With the file moved away the hub can neither prove the table unchanged nor read it, so
  // deliver_trades ends in a failed read and the reply is -1.
  std::filesystem::rename(file, file.string() + ".away");
  {
    LogCapture log;
    EXPECT_EQ(get("/api-master-orders?slave_number=701"), "-1");
    EXPECT_EQ(status_.receivers().at(0).answer, ReceiverAnswer::failed);
    // Two error lines mean that a read besides the request's own has failed too. The snapshot is
    // empty by then, so a reply built from it would have been the null word.
    EXPECT_TRUE(testing::wait_until([&] {
      return live_->open_trades.load()->empty() &&
             log.count_prefix("ERROR:root:get_all_orders: ") >= 2;
    }));
  }
  std::filesystem::rename(file.string() + ".away", file);
  // There is no waiting here: the request reads the restored file itself. The snapshot catches up
  // only with a later cycle, hence the wait below.
  EXPECT_EQ(get("/api-master-orders?slave_number=701"), "7,EURUSD,1.0,buy");
  EXPECT_TRUE(testing::wait_until([&] { return live_->open_trades.load()->size() == 1; }));
}

}  // namespace
}  // namespace quillet
