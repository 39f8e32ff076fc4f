// The connection report: labels, refusal reasons told from the snapshots, and its endpoint.
#include "console/connection_report.h"

#include <gtest/gtest.h>

#include "console/console_test_support.h"

namespace quillet {
namespace {

using namespace std::chrono;

TEST(SeenLabel, SaysConnectedUpToTenSecondsThenHowLongAgo) {
  struct Case {
    std::optional<seconds> age;
    const char* label;
  };
  for (auto c :
       {Case{std::nullopt, "never since the hub started"}, Case{seconds(0), "connected"},
        Case{seconds(10), "connected"}, Case{seconds(11), "last seen 11 s ago"},
        Case{seconds(59), "last seen 59 s ago"}, Case{minutes(3), "last seen 3 min ago"},
        Case{minutes(59) + seconds(59), "last seen 59 min ago"},
        Case{hours(2) + minutes(5), "last seen 2 h ago"}, Case{hours(24), "last seen 1 day ago"},
        Case{hours(24 * 9), "last seen 9 days ago"}}) {
    EXPECT_EQ(seen_label(c.age), c.label);
  }
}

class ConnectionReportTest : public ::testing::Test {
 protected:
  SlaveAccount account(std::int64_t number, bool enabled, std::optional<std::string> start,
                       std::optional<std::string> end) {
    return SlaveAccount{number, "Holder " + std::to_string(number), number, enabled, start, end};
  }

  Json report(const StoredMaster& master = std::nullopt) {
    return connection_report(status, accounts, master, "2026-03-10");
  }

  TimePoint now = sys_days{year{2026} / 3 / 10} + hours(6);
  ConnectionStatus status{[this] { return now; }};
  std::vector<SlaveAccount> accounts = {account(701, true, "2026-01-01", "2026-12-31"),
                                        account(702, false, std::nullopt, std::nullopt),
                                        account(703, true, "2026-03-11", std::nullopt),
                                        account(704, false, std::nullopt, "2026-03-09"),
                                        account(705, true, std::nullopt, std::nullopt)};
};

TEST_F(ConnectionReportTest, EveryStoredAccountHasAnEntryInItsOrder) {
  status.receiver_asked(701, ReceiverAnswer::trades, true);
  now += seconds(30);
  const Json r = report();
  ASSERT_EQ(r["receivers"].size(), accounts.size());
  EXPECT_EQ(r["receivers"][0], (Json{{"account_number", 701},
                                     {"name", "Holder 701"},
                                     {"state", "away"},
                                     {"label", "last seen 30 s ago"},
                                     {"seconds_ago", 30},
                                     {"reply", "trades"},
                                     {"problem", nullptr},
                                     {"warning", nullptr}}));
  EXPECT_EQ(r["receivers"][4], (Json{{"account_number", 705},
                                     {"name", "Holder 705"},
                                     {"state", "never"},
                                     {"label", "never since the hub started"},
                                     {"seconds_ago", nullptr},
                                     {"reply", nullptr},
                                     {"problem", nullptr},
                                     {"warning", nullptr}}));
  EXPECT_EQ(r["strangers"], Json::array());
}

TEST_F(ConnectionReportTest, ARefusedReceiverIsToldWhyFromTheAccountAsStored) {
  for (std::int64_t n : {701, 702, 703, 704})
    status.receiver_asked(n, ReceiverAnswer::not_allowed, true);
  status.receiver_asked(705, ReceiverAnswer::failed, true);
  status.receiver_asked(999, ReceiverAnswer::not_allowed, false);
  const Json r = report();
  const auto warning = [&](size_t i) { return r["receivers"][i]["warning"]; };
  EXPECT_EQ(warning(0),
            "Not admitted at its last request; it is admitted now and gets the trades at its next "
            "one.");
  EXPECT_EQ(warning(1), "Not admitted: copying is switched off.");
  EXPECT_EQ(warning(2), "Not admitted: its validity starts on 2026-03-11.");
  EXPECT_EQ(warning(3),
            "Not admitted: copying is switched off and its validity ended on 2026-03-09.");
  EXPECT_EQ(warning(4),
            "Its last request failed: the hub could not read the open trades (see the Log page).");
  EXPECT_EQ(r["receivers"][1]["state"], "connected");
  EXPECT_EQ(r["receivers"][1]["problem"], "not admitted");
  EXPECT_EQ(r["receivers"][4]["problem"], "failing");
  ASSERT_EQ(r["strangers"].size(), 1u);
  EXPECT_EQ(r["strangers"][0],
            (Json{{"account_number", 999},
                  {"state", "connected"},
                  {"label", "connected"},
                  {"seconds_ago", 0},
                  {"reply", "not_allowed"},
                  {"problem", "not admitted"},
                  {"warning",
                   "Not admitted: no slave account has the number 999. Check the number or add "
                   "the account."}}));
}

TEST_F(ConnectionReportTest, TheSenderShowsItsReplyAndWhyItWasRefused) {
  EXPECT_EQ(report()["sender"], (Json{{"state", "never"},
                                      {"label", "never since the hub started"},
                                      {"seconds_ago", nullptr},
                                      {"reply", nullptr},
                                      {"problem", nullptr},
                                      {"warning", nullptr},
                                      {"master_number", nullptr},
                                      {"last_accepted", "never since the hub started"}}));
  const StoredMaster master = MasterAccount{"M", 9001, "pw"};
  struct Case {
    SenderAnswer answer;
    SenderRefusal refusal;
    Json warning;
    Json problem = "refused";
  };
  for (const auto& c : {
           Case{SenderAnswer::success, SenderRefusal::none, nullptr, nullptr},
           Case{SenderAnswer::order_not_found, SenderRefusal::none, nullptr, nullptr},
           Case{SenderAnswer::failed, SenderRefusal::none,
                "The hub could not store the posted trades in full (see the Log page).", "failing"},
           Case{SenderAnswer::not_allowed, SenderRefusal::no_master,
                "Refused: no master account is saved yet. Save it on the Master account page."},
           Case{SenderAnswer::not_allowed, SenderRefusal::wrong_password,
                "Refused: wrong password. The sender EA must use the password saved on the Master "
                "account page."},
           Case{SenderAnswer::not_allowed, SenderRefusal::wrong_number,
                "Refused: the sender EA sent master account number 9002 (the saved master account "
                "is 9001)."},
           Case{SenderAnswer::not_allowed, SenderRefusal::wrong_both,
                "Refused: wrong password, and the sender EA sent master account number 9002 (the "
                "saved master account is 9001)."},
           Case{SenderAnswer::not_allowed, SenderRefusal::no_password,
                "Refused: the saved master account has no password. Save one on the Master "
                "account page and enter it in the sender EA."},
           Case{SenderAnswer::not_allowed, SenderRefusal::too_many_wrong_passwords,
                "Refused unchecked: too many wrong passwords came from the sender's computer "
                "within a minute. Posts from it are taken again when the minute has passed."},
       }) {
    SCOPED_TRACE(reply_word(c.answer));
    status.sender_posted(9002, c.answer, c.refusal);
    const Json sender = report(master)["sender"];
    EXPECT_EQ(sender["reply"], reply_word(c.answer));
    EXPECT_EQ(sender["master_number"], 9002);
    EXPECT_EQ(sender["warning"], c.warning);
    EXPECT_EQ(sender["problem"], c.problem);
    EXPECT_EQ(sender["label"], "connected");
  }
  now += minutes(4);
  EXPECT_EQ(report(master)["sender"]["last_accepted"], "4 min ago");
}

class ConnectionRouteTest : public testing::ConsoleTest {};

TEST_F(ConnectionRouteTest, ServesTheReportToAdmittedBrowsersOnly) {
  store_account("Ann", 701);
  live->all_accounts.publish(get_all_slave_accounts(data.dir, std::nullopt).value());
  status.receiver_asked(701, ReceiverAnswer::null_word, true);
  status.receiver_asked(4242, ReceiverAnswer::not_allowed, false);
  status_clock_offset = seconds(125);

  const auto reply = call("GET", "/connection-status");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  const Json body = Json::parse(reply.body);
  EXPECT_EQ(body["receivers"][0]["account_number"], 701);
  EXPECT_EQ(body["receivers"][0]["label"], "last seen 2 min ago");
  EXPECT_EQ(body["strangers"][0]["account_number"], 4242);
  EXPECT_EQ(body["sender"]["state"], "never");

  const auto refused = call("GET", "/connection-status", "", testing::other_machine);
  EXPECT_EQ(refused.status, 302);
  EXPECT_EQ(refused.header("location"), "/");
}

}  // namespace
}  // namespace quillet
