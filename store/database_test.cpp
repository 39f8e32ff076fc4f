#include "store/database.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/utf8_path.h"
#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

using testing::TempDir;

class DatabaseTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path file = dir.path() / "t.db";
  void SetUp() override {
    Database db(file);
    db.execute("CREATE TABLE t(i INTEGER, r REAL, s TEXT)");
  }
};

TEST_F(DatabaseTest, RowsComeBackInTheirStorageClassesByName) {
  {
    Database db(file);
    db.begin();
    db.execute("INSERT INTO t VALUES (?, ?, ?)", {std::int64_t{7}, 1.0, std::string("a")});
    db.execute("INSERT INTO t VALUES (?, ?, ?)", {DbValue{}, DbValue{}, DbValue{}});
    db.commit();
  }
  Database db(file);
  auto rows = db.query("SELECT * FROM t");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].columns(), (std::vector<std::string>{"i", "r", "s"}));
  EXPECT_EQ(rows[0].integer("i"), 7);
  EXPECT_TRUE(std::holds_alternative<double>(rows[0].at("r")));
  EXPECT_EQ(rows[0].text("s"), "a");
  EXPECT_EQ(rows[1].optional_text("s"), std::nullopt);
  EXPECT_THROW(rows[1].integer("i"), DbError);
  EXPECT_THROW(rows[0].at("nope"), DbError);
}

TEST(Database, AFileInAFolderWithANonAsciiNameIsTheOneOpened) {
  TempDir dir;
  const auto folder = dir.path() / path_from_utf8("Händler 名前");
  std::filesystem::create_directory(folder);
  Database(folder / "t.db").execute("CREATE TABLE t(s TEXT)");
  // SQLite was given the folder's real name: the file sits in it, and nowhere else.
  EXPECT_TRUE(std::filesystem::exists(folder / "t.db"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(Database(folder / "t.db").query("SELECT name FROM sqlite_master").size(), 1u);
}

TEST_F(DatabaseTest, UncommittedWritesAreDiscardedWhenTheConnectionCloses) {
  {
    Database db(file);
    db.begin();
    db.execute("INSERT INTO t(i) VALUES (?)", {std::int64_t{1}});
  }
  Database db(file);
  EXPECT_TRUE(db.query("SELECT * FROM t").empty());
}

TEST_F(DatabaseTest, FailuresCarrySqliteMessages) {
  Database db(file);
  try {
    db.query("SELECT * FROM missing");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "no such table: missing");
  }
  EXPECT_THROW(db.execute("INSERT INTO t(i) VALUES (?)", {}), DbError);
  EXPECT_THROW(Database(dir.path() / "no_folder" / "x.db"), DbError);
}

TEST(RunGuarded, LogsPrefixedLineAndGivesNeutralResult) {
  LogCapture logs;
  EXPECT_EQ(run_guarded("op", 5, [] { return 1; }), 1);
  EXPECT_EQ(run_guarded("op", 5, []() -> int { throw DbError("boom"); }), 5);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"ERROR:root:op: boom"});
}

}  // namespace
}  // namespace quillet
