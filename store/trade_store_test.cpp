/*
 * Posts trade list texts to a real database file and checks that the table ends up as the list
 * says, or stays as it was when the list is refused. The tests mostly write with
 * add_order_details, read back with get_all_orders and compare the result as format_trade_list
 * text, so row order and the spelling of lot sizes count too. Some go round the store: they write
 * rows with plain SQL, read the file's header bytes, or run posts and a reader in parallel
 * threads. The last test exercises the parser and the formatter without a database.
 */
#include "store/trade_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "store/store_test_support.h"
#include "store/trade_list_text.h"
#include "tests/support/start_gate.h"

namespace quillet {
namespace {

using testing::TestDataDir;

// Spelled just as format_trade_list writes it (1.0, not 1), so it serves both as the list posted
// first and as the expected table of the refused cases.
constexpr const char* stored_text = "501,EURUSD,0.01,buy|502,XAUUSD,1.0,sell";

// One list posted onto a table that already holds stored_text. A case with committed false must
// therefore expect stored_text again.
struct SyncCase {
  const char* name;
  const char* text_in;
  const char* table_after;  // the table written as a trade list text
  bool committed;
  const char* error_prefix;  // of the one error line, or nullptr for none
};

constexpr const char* bad_list = "string_to_list_of_dict: ";

// The empty text is refused because it counts as one entry without four fields, and "null\n"
// because it is not exactly the word null. 9223372036854775808 is one more than the largest signed
// 64-bit integer. Blanks are tolerated around a ticket or lot size but stay part of a symbol or
// type.
const SyncCase sync_cases[] = {
    {"null lower", "null", "", true, nullptr},
    {"null upper", "NULL", "", true, nullptr},
    {"null capitalised", "Null", "", true, nullptr},
    {"empty text", "", stored_text, false, bad_list},
    {"null after a blank", " null", stored_text, false, bad_list},
    {"null before a line end", "null\n", stored_text, false, bad_list},
    {"trailing bar changes nothing", "503,eurusd,0.5,buy|", stored_text, false, bad_list},
    {"bad entry in the middle changes nothing", "501,EURUSD,0.01,buy|503,A,x,b|504,A,1,b",
     stored_text, false, bad_list},
    {"good ticket, bad rest", "501,EURUSD,0.01|503,A,1,b", stored_text, false, bad_list},
    {"infinite lot", "503,A,inf,b|504,A,1,b", stored_text, false, bad_list},
    {"ticket beyond 64 bits", "9223372036854775808,A,1,b", stored_text, false, bad_list},
    {"duplicate ticket keeps its first entry", "601,A,1,buy|601,B,2,sell", "601,A,1.0,buy", true,
     nullptr},
    {"unchanged list", "501,EURUSD,0.01,buy|502,XAUUSD,1,sell", stored_text, true, nullptr},
    {"smaller lot replaces the row in its place", "501,EURUSD,0.005,buy|502,XAUUSD,1,sell",
     "501,EURUSD,0.005,buy|502,XAUUSD,1.0,sell", true, nullptr},
    {"other symbol and type replace the row", "501,GBPUSD,5,sell|502,XAUUSD,1,sell",
     "501,GBPUSD,5.0,sell|502,XAUUSD,1.0,sell", true, nullptr},
    {"new after known", "501,EURUSD,0.01,buy|503,X,2,buy", "501,EURUSD,0.01,buy|503,X,2.0,buy",
     true, nullptr},
    {"blanks around fields", " 503 ,  eurusd , 0.5 ,BUY ", "503,  EURUSD ,0.5,buy ", true, nullptr},
    {"line end stays in the type", "503,EURUSD,1,buy\n", "503,EURUSD,1.0,buy\n", true, nullptr},
    {"letter case", "503,eurusd,1,BUY", "503,EURUSD,1.0,buy", true, nullptr},
    {"lot formats", "1,A,1,b|2,A,1.00,b|3,A,1e0,b|4,A,0.010,b|5,A,0.00001,b|6,A,-2.5E+3,b",
     "1,A,1.0,b|2,A,1.0,b|3,A,1.0,b|4,A,0.01,b|5,A,1e-05,b|6,A,-2500.0,b", true, nullptr},
    {"plus sign and leading zeros", "+042,A,1,b", "42,A,1.0,b", true, nullptr},
};

class SyncTable : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncTable, TableAfterwardsAndOutcome) {
  const SyncCase& c = GetParam();
  TestDataDir data;
  // The first post comes before the log capture, so the lines counted below belong to the case's
  // own post.
  ASSERT_TRUE(add_order_details(data.dir, stored_text).committed);
  LogCapture logs;
  // Stays nullopt unless the callback runs. A refused list returns before the database is even
  // opened, so this also shows that nothing is called after a failure.
  std::optional<std::string> read_after_commit;  // on the post's own connection
  SyncOutcome outcome = add_order_details(data.dir, c.text_in, [&](const TableRead& read_table) {
    read_after_commit = format_trade_list(read_table().value());
  });
  EXPECT_EQ(format_trade_list(get_all_orders(data.dir).value()), c.table_after);
  EXPECT_EQ(outcome.committed, c.committed);
  EXPECT_EQ(read_after_commit,
            c.committed ? std::optional<std::string>(c.table_after) : std::nullopt);
  std::vector<std::string> lines = logs.lines();
  // An ASSERT, because lines[0] is read next and must exist.
  ASSERT_EQ(lines.size(), c.error_prefix ? 1u : 0u) << ::testing::PrintToString(lines);
  if (c.error_prefix) {
    EXPECT_TRUE(lines[0].starts_with(std::string("ERROR:root:") + c.error_prefix)) << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(TradeListTexts, SyncTable, ::testing::ValuesIn(sync_cases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores here: "good
                           // ticket, bad rest" becomes good_ticket__bad_rest. Case names must
                           // still differ after this replacement.
                           for (char& ch : name) ch = std::isalnum(ch) ? ch : '_';
                           return name;
                         });

TEST(TradeSync, OutcomeCountsWhatHappened) {
  TestDataDir data;
  ASSERT_TRUE(add_order_details(data.dir, "1,A,1,b|2,A,1,b").committed);
  // Against stored tickets 1 and 2: ticket 1 is no longer listed and goes, 2 has a new lot size, 3
  // and 4 are new.
  SyncOutcome outcome = add_order_details(data.dir, "2,A,0.5,b|3,A,1,b|4,A,1,b");
  EXPECT_TRUE(outcome.committed);
  EXPECT_EQ(outcome.deleted, 1u);
  EXPECT_EQ(outcome.replaced, 1u);
  EXPECT_EQ(outcome.inserted, 2u);
  EXPECT_EQ(format_trade_list(get_all_orders(data.dir).value()), "2,A,0.5,b|3,A,1.0,b|4,A,1.0,b");
  EXPECT_TRUE(outcome.changed());
  // The same list again changes nothing, and no pass writes a line of its own: the
  // endpoint logs the post once.
  LogCapture log;
  const SyncOutcome again = add_order_details(data.dir, "2,A,0.5,b|3,A,1,b|4,A,1,b");
  EXPECT_TRUE(again.committed);
  // A commit alone is not a change: all three counts are zero here.
  EXPECT_FALSE(again.changed());
  EXPECT_EQ(add_order_details(data.dir, "NULL").deleted, 3u);
  EXPECT_EQ(log.lines(LogLevel::info), std::vector<std::string>{});
}

// What runs after the commit reads the table afresh on the post's connection, so another
// program's commit made meanwhile shows too; its failure reaches the caller, and the commit
// stands.
TEST(TradeSync, AfterTheCommitTheTableIsReadAfreshOnThePostsConnection) {
  TestDataDir data;
  auto read_then_fail = [&](const TableRead& read_table) {
    // A second connection writes while the post's connection is still open, which works only
    // because the commit has already released the write lock.
    TestDataDir::exec(data.dir.open_trades(), "INSERT INTO trade_details VALUES (2, 'B', 1, 'b')");
    EXPECT_EQ(format_trade_list(read_table().value()), "1,A,1.0,b|2,B,1.0,b");
    throw std::runtime_error("the publication failed");
  };
  // The exception is held until the post's connection is closed and then rethrown, so it does not
  // pass for a failed synchronisation.
  EXPECT_THROW(add_order_details(data.dir, "1,a,1,b", read_then_fail), std::runtime_error);
  EXPECT_EQ(format_trade_list(get_all_orders(data.dir).value()), "1,A,1.0,b|2,B,1.0,b");
  EXPECT_TRUE(add_order_details(data.dir, "null").committed);  // no lock was left behind
}

TEST(TradeSync, WholeLotReadsBackAsReal) {
  TestDataDir data;
  ASSERT_TRUE(add_order_details(data.dir, "7,eurusd,1,BUY").committed);
  auto trades = get_all_orders(data.dir).value();
  ASSERT_EQ(trades.size(), 1u);
  // The lot was posted as 1 but must come back as a double: same_values looks for a double, so any
  // other class would make the same list replace the row on every post.
  EXPECT_EQ(trades[0], (TradeRecord{7, "EURUSD", 1.0, "buy"}));
  EXPECT_EQ(dump_json(trades),
            R"([{"ticket":7,"symbol":"EURUSD","lot_size":1.0,"order_type":"buy"}])");
}

// The header's change counter moves once per committed transaction.
std::uint32_t commits_so_far(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[28] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  // The counter is stored big-endian, so bytes 0, 0, 1, 2 give 258. The first byte is widened to
  // unsigned before the shift, since 128 or more shifted by 24 would not fit a signed int.
  return std::uint32_t{header[24]} << 24 | header[25] << 16 | header[26] << 8 | header[27];
}

TEST(TradeSync, APostIsOneCommitAndAnUnchangedListWritesNothing) {
  TestDataDir data;
  ASSERT_TRUE(add_order_details(data.dir, "1,A,1,b|2,A,1,b|3,A,1,b").committed);
  const auto before = commits_so_far(data.dir.open_trades());
  const auto outcome = add_order_details(data.dir, "2,A,0.5,b|3,A,1,b|4,A,1,b|5,A,1,b");
  // Ticket 1 deleted, 2 replaced, 4 and 5 inserted: four row changes that must move the counter by
  // one only.
  ASSERT_EQ(outcome.deleted + outcome.replaced + outcome.inserted, 4u);
  EXPECT_EQ(commits_so_far(data.dir.open_trades()), before + 1);
  // The unchanged list still begins and commits a transaction, but with no row written SQLite
  // leaves the counter alone.
  EXPECT_TRUE(add_order_details(data.dir, "2,A,0.5,b|3,A,1,b|4,A,1,b|5,A,1,b").committed);
  EXPECT_EQ(commits_so_far(data.dir.open_trades()), before + 1);
}

// Rows another program wrote with values of the wrong class are overwritten, not kept.
TEST(TradeSync, AStoredRowOfTheWrongClassIsReplaced) {
  TestDataDir data;
  // 'lots' does not look like a number, so SQLite keeps it as text whatever the column's type.
  TestDataDir::exec(data.dir.open_trades(),
                    "INSERT INTO trade_details VALUES (1, 'A', 'lots', 'b')");
  ASSERT_EQ(add_order_details(data.dir, "1,A,1,b").replaced, 1u);
  EXPECT_EQ(format_trade_list(get_all_orders(data.dir).value()), "1,A,1.0,b");
}

// NULLs another program left (in a file whose table lets ticket be NULL): a ticket-less
// row is named by no list, so it goes; a named row with NULL fields is rewritten.
TEST(TradeSync, RowsWithNullsAreDeletedOrReplacedLikeAnyOther) {
  TestDataDir data;
  TestDataDir::exec(data.dir.open_trades(), "DROP TABLE trade_details");
  TestDataDir::exec(data.dir.open_trades(),
                    "CREATE TABLE trade_details (ticket INTEGER UNIQUE, symbol TEXT, "
                    "lot_size REAL, order_type TEXT)");
  // UNIQUE lets several NULL tickets stand side by side in SQLite. The two such rows make up the
  // deleted count, ticket 5 is replaced, and 6 already matches the list.
  TestDataDir::exec(data.dir.open_trades(),
                    "INSERT INTO trade_details VALUES (NULL, 'A', 1, 'b'), (5, NULL, NULL, NULL), "
                    "(NULL, NULL, NULL, NULL), (6, 'A', 1, 'b')");
  const SyncOutcome outcome = add_order_details(data.dir, "5,A,2,b|6,A,1,b");
  EXPECT_TRUE(outcome.committed);
  EXPECT_EQ(outcome.deleted, 2u);
  EXPECT_EQ(outcome.replaced, 1u);
  EXPECT_EQ(format_trade_list(get_all_orders(data.dir).value()), "5,A,2.0,b|6,A,1.0,b");
}

// trade_list(1, 2, "0.1") gives "1,EURUSD,0.1,buy|2,EURUSD,0.1,buy".
std::string trade_list(int first, int count, const char* lot) {
  std::string text;
  for (int t = first; t < first + count; ++t)
    text += (text.empty() ? "" : "|") + std::to_string(t) + ",EURUSD," + lot + ",buy";
  return text;
}

// The table's entries in ticket order: rows already stored keep their place, so two lists
// of the same positions may be stored in different orders.
std::string sorted_table(const DataDir& dir) {
  auto trades = get_all_orders(dir).value();
  std::sort(trades.begin(), trades.end(),
            [](const auto& a, const auto& b) { return a.ticket < b.ticket; });
  return format_trade_list(trades);
}

// Two posts that overlap end in one list or the other, and a reader meanwhile sees the
// table before, between or after them, never half of one.
TEST(TradeSync, OverlappingPostsEndInOneOfTheTwoListsNeverAMix) {
  // Tickets 1 to 50 and 26 to 75 share 26 to 50 with different lot sizes, so a mix would show in
  // the tickets, the lots or both.
  const std::string first = trade_list(1, 50, "0.1"), second = trade_list(26, 50, "0.2");
  auto as_written = [](const std::string& text) {
    return format_trade_list(parse_trade_list(text).records);
  };
  // The empty text is the table as each round starts, before either post has landed.
  const std::set<std::string> whole = {"", as_written(first), as_written(second)};
  TestDataDir data;
  std::size_t states_seen = 0;
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(add_order_details(data.dir, "null").committed);
    // Holds the reader and both posts until all three have arrived, so that they overlap.
    testing::StartGate start(3);
    std::atomic<bool> done = false;
    std::set<std::string> seen;
    {
      std::jthread reader([&] {
        start.arrive_and_wait();
        while (!done) seen.insert(sorted_table(data.dir));
      });
      auto post = [&](const std::string& text) {
        start.arrive_and_wait();
        EXPECT_TRUE(add_order_details(data.dir, text).committed);
      };
      { std::jthread a(post, first), b(post, second); }
      // Set once both posts have been joined and before the block ends: the reader's destructor
      // joins its thread, which loops until this is true.
      done = true;
    }
    const std::string after = sorted_table(data.dir);
    EXPECT_TRUE(after == as_written(first) || after == as_written(second)) << after;
    for (const auto& s : seen) EXPECT_TRUE(whole.contains(s)) << "a reader saw " << s;
    states_seen += seen.size();
  }
  // Five rounds that each saw a single state would give 5, so a larger sum means at least one
  // round saw the table change.
  EXPECT_GT(states_seen, 5u) << "the reader never saw a post land; the test proves little";
}

TEST(TradeListText, ParseStopsAtTheFirstBadEntry) {
  LogCapture logs;
  const TradeListParse parse = parse_trade_list("1,a,1,B|2,b,2|3,c,3,D");
  EXPECT_EQ(parse.records, (std::vector<TradeRecord>{{1, "A", 1.0, "b"}}));
  // The index counts from zero, and the third entry, though well formed, is not parsed.
  EXPECT_EQ(parse.failed_entry, 1u);
  EXPECT_EQ(parse.error, "entry '2,b,2' has 3 fields, expected 4");
  const TradeListParse empty = parse_trade_list("");
  EXPECT_TRUE(empty.records.empty());
  EXPECT_EQ(empty.failed_entry, 0u);
  EXPECT_TRUE(logs.lines().empty()) << "the caller logs";
  EXPECT_EQ(format_trade_list({}), "");
  // The formatter does not judge values: a negative ticket and empty fields are written as they
  // are, and a zero lot becomes 0.0.
  EXPECT_EQ(format_trade_list({{501, "EURUSD", 0.01, "buy"}, {-5, "", 0, ""}}),
            "501,EURUSD,0.01,buy|-5,,0.0,");
}

}  // namespace
}  // namespace quillet
