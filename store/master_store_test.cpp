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

}  // namespace
}  // namespace quillet
