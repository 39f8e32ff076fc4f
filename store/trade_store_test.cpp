#include "store/trade_store.h"

#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>

#include "store/store_test_support.h"
#include "store/trade_list_text.h"

namespace quillet {
namespace {

using testing::TestDataDir;

constexpr const char* stored_text = "501,EURUSD,0.01,buy|502,XAUUSD,1.0,sell";

struct SyncCase {
  const char* name;
  const char* text_in;
  const char* table_after;  // the table written as a trade list text
  bool result;              // the classic boolean: last insert attempt
  bool complete;
  std::vector<std::string> error_prefixes;
};

const SyncCase sync_cases[] = {
    {"null lower", "null", "", false, true, {}},
    {"null upper", "NULL", "", false, true, {}},
    {"null capitalised", "Null", "", false, true, {}},
    {"empty text", "", stored_text, false, false, {"delete_missing_orders: "}},
    {"null after a blank",
     " null",
     stored_text,
     false,
     false,
     {"delete_missing_orders: ", "string_to_list_of_dict: "}},
    {"null before a line end",
     "null\n",
     stored_text,
     false,
     false,
     {"delete_missing_orders: ", "string_to_list_of_dict: "}},
    {"trailing bar inserts but deletes nothing",
     "503,eurusd,0.5,buy|",
     "501,EURUSD,0.01,buy|502,XAUUSD,1.0,sell|503,EURUSD,0.5,buy",
     true,
     false,
     {"delete_missing_orders: ", "string_to_list_of_dict: "}},
    {"duplicate ticket", "601,A,1,buy|601,B,2,sell", "601,A,1.0,buy", false, true, {}},
    {"known ticket keeps its values",
     "501,GBPUSD,5,sell|502,XAUUSD,1,sell",
     stored_text,
     false,
     true,
     {}},
    {"new after known gives true",
     "501,EURUSD,0.01,buy|503,X,2,buy",
     "501,EURUSD,0.01,buy|503,X,2.0,buy",
     true,
     true,
     {}},
    {"blanks around fields",
     " 503 ,  eurusd , 0.5 ,BUY ",
     "503,  EURUSD ,0.5,buy ",
     true,
     true,
     {}},
    {"line end stays in the type", "503,EURUSD,1,buy\n", "503,EURUSD,1.0,buy\n", true, true, {}},
    {"letter case", "503,eurusd,1,BUY", "503,EURUSD,1.0,buy", true, true, {}},
    {"lot formats",
     "1,A,1,b|2,A,1.00,b|3,A,1e0,b|4,A,0.010,b|5,A,0.00001,b|6,A,-2.5E+3,b",
     "1,A,1.0,b|2,A,1.0,b|3,A,1.0,b|4,A,0.01,b|5,A,1e-05,b|6,A,-2500.0,b",
     true,
     true,
     {}},
    {"plus sign and leading zeros", "+042,A,1,b", "42,A,1.0,b", true, true, {}},
    {"infinite lot parses nothing",
     "503,A,inf,b|504,A,1,b",
     "",
     false,
     false,
     {"string_to_list_of_dict: "}},
    {"ticket beyond 64 bits",
     "9223372036854775808,A,1,b",
     stored_text,
     false,
     false,
     {"delete_missing_orders: ", "string_to_list_of_dict: "}},
    {"good ticket, bad rest",
     "501,EURUSD,0.01|503,A,1,b",
     "501,EURUSD,0.01,buy",
     false,
     false,
     {"string_to_list_of_dict: "}},
};

class SyncTable : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncTable, TableAfterwardsAndOutcome) {
  const SyncCase& c = GetParam();
  TestDataDir data;
  ASSERT_TRUE(add_order_details(data.dir, stored_text).complete());
  LogCapture logs;
  SyncOutcome outcome = add_order_details(data.dir, c.text_in);
  EXPECT_EQ(format_trade_list(get_all_orders(data.dir).value()), c.table_after);
  EXPECT_EQ(outcome.last_insert, c.result);
  EXPECT_EQ(outcome.complete(), c.complete);
  std::vector<std::string> lines = logs.lines();
  ASSERT_EQ(lines.size(), c.error_prefixes.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("ERROR:root:" + c.error_prefixes[i])) << lines[i];
  }
}

INSTANTIATE_TEST_SUITE_P(TradeListTexts, SyncTable, ::testing::ValuesIn(sync_cases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) ch = std::isalnum(ch) ? ch : '_';
                           return name;
                         });

TEST(TradeSync, OutcomeCountsWhatHappened) {
  TestDataDir data;
  add_order_details(data.dir, "1,A,1,b|2,A,1,b");
  LogCapture logs;
  SyncOutcome outcome = add_order_details(data.dir, "2,A,1,b|3,A,1,b|4,A,x,b|5,A,1,b");
  EXPECT_TRUE(outcome.deletion_completed);
  EXPECT_EQ(outcome.parse_stopped_at, 2u);
  EXPECT_EQ(outcome.inserted, 1u);
  EXPECT_EQ(outcome.failed_inserts, 0u);
  EXPECT_TRUE(outcome.last_insert);
  EXPECT_FALSE(outcome.complete());
  EXPECT_EQ(format_trade_list(get_all_orders(data.dir).value()), "2,A,1.0,b|3,A,1.0,b");
}

TEST(TradeSync, WholeLotReadsBackAsReal) {
  TestDataDir data;
  ASSERT_TRUE(add_order_data(data.dir, 7, "eurusd", 1.0, "BUY"));
  EXPECT_FALSE(add_order_data(data.dir, 7, "eurusd", 2.0, "BUY"));
  auto trades = get_all_orders(data.dir).value();
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0], (TradeRecord{7, "EURUSD", 1.0, "buy"}));
  EXPECT_EQ(dump_json(trades),
            R"([{"ticket":7,"symbol":"EURUSD","lot_size":1.0,"order_type":"buy"}])");
}

TEST(TradeSync, OverlappingSynchronisationsLeaveOneRowPerTicket) {
  std::string text;
  for (int t = 1; t <= 50; ++t) text += (t > 1 ? "|" : "") + std::to_string(t) + ",EURUSD,0.1,buy";
  TestDataDir data;
  for (int round = 0; round < 5; ++round) {
    add_order_details(data.dir, "null");
    std::barrier start(2);
    auto sync = [&] {
      start.arrive_and_wait();
      add_order_details(data.dir, text);
    };
    {
      LogCapture logs;  // losing inserts log add_order_data lines; not what is checked here
      std::jthread a(sync), b(sync);
    }
    auto trades = get_all_orders(data.dir).value();
    std::set<std::int64_t> tickets;
    for (const auto& t : trades) tickets.insert(t.ticket);
    EXPECT_EQ(trades.size(), 50u);
    EXPECT_EQ(tickets.size(), 50u);
  }
}

TEST(TradeListText, ParseStopsAtTheFirstBadEntry) {
  LogCapture logs;
  const TradeListParse parse = parse_trade_list("1,a,1,B|2,b,2|3,c,3,D");
  EXPECT_EQ(parse.records, (std::vector<TradeRecord>{{1, "A", 1.0, "b"}}));
  EXPECT_EQ(parse.failed_entry, 1u);
  EXPECT_EQ(parse.error, "entry '2,b,2' has 3 fields, expected 4");
  const TradeListParse empty = parse_trade_list("");
  EXPECT_TRUE(empty.records.empty());
  EXPECT_EQ(empty.failed_entry, 0u);
  EXPECT_TRUE(logs.lines().empty()) << "the caller logs";
  EXPECT_EQ(format_trade_list({}), "");
  EXPECT_EQ(format_trade_list({{501, "EURUSD", 0.01, "buy"}, {-5, "", 0, ""}}),
            "501,EURUSD,0.01,buy|-5,,0.0,");
}

}  // namespace
}  // namespace quillet
