#include "store/master_store.h"

#include <gtest/gtest.h>

#include "store/store_test_support.h"

namespace quillet {
namespace {

using testing::TestDataDir;

TEST(MasterStore, SaveReplacesTheRecordWhole) {
  TestDataDir data;
  EXPECT_EQ(get_master_details(data.dir).value(), std::nullopt) << "an empty table is no failure";
  ASSERT_TRUE(add_master_account(data.dir, "first", 111, "pw1"));
  ASSERT_TRUE(add_master_account(data.dir, "second", 222, " 007 "));
  EXPECT_EQ(get_master_details(data.dir).value(), (MasterAccount{"second", 222, " 007 "}));
  Database db(data.dir.master_account());
  EXPECT_EQ(db.query("SELECT * FROM master_details").size(), 1u);
  EXPECT_EQ(dump_json(get_master_details(data.dir).value().value()),
            R"({"name":"second","account_number":222,"password":" 007 "})");
}

TEST(MasterStore, FailedSaveKeepsTheEarlierRecord) {
  TestDataDir data;
  ASSERT_TRUE(add_master_account(data.dir, "kept", 111, "0042"));
  // The insert fails after the deletion ran in the same transaction.
  TestDataDir::exec(data.dir.master_account(),
                    "CREATE TRIGGER refuse BEFORE INSERT ON master_details "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  LogCapture logs;
  EXPECT_FALSE(add_master_account(data.dir, "lost", 222, "pw"));
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"ERROR:root:add_master_account: refused"});
  EXPECT_EQ(get_master_details(data.dir).value(), (MasterAccount{"kept", 111, "0042"}));
}

TEST(MasterStore, ReadGivesTheFirstOfSeveralRowsAndTheNextSaveRemovesThemAll) {
  TestDataDir data;
  TestDataDir::exec(data.dir.master_account(),
                    "INSERT INTO master_details VALUES ('a', 1, 'p'), ('b', 2, 'q')");
  EXPECT_EQ(get_master_details(data.dir).value(), (MasterAccount{"a", 1, "p"}));
  ASSERT_TRUE(add_master_account(data.dir, "c", 3, "r"));
  Database db(data.dir.master_account());
  EXPECT_EQ(db.query("SELECT * FROM master_details").size(), 1u);
}

// Another program may store the number in another class; the record still reads, so that
// the sender's check can tell a broken number from no master at all.
TEST(MasterStore, ANumberThatDoesNotReadAsAWholeNumberReadsAsNone) {
  struct Case {
    const char* stored;
    std::optional<std::int64_t> read;
  };
  for (const Case c :
       {Case{"7001", 7001}, Case{"7001.0", 7001}, Case{"' 42 '", 42}, Case{"'12a'", std::nullopt},
        Case{"7001.5", std::nullopt}, Case{"NULL", std::nullopt}, Case{"9.3e18", std::nullopt}}) {
    SCOPED_TRACE(c.stored);
    TestDataDir data;
    TestDataDir::exec(data.dir.master_account(), std::string("INSERT INTO master_details VALUES "
                                                             "('m', ") +
                                                     c.stored + ", 'pw')");
    const auto read = get_master_details(data.dir);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->account_number, c.read);
  }
}

}  // namespace
}  // namespace quillet
