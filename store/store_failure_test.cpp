// Every operation must turn database failures into its neutral result and one error line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <latch>
#include <thread>

#include "store/master_store.h"
#include "store/slave_store.h"
#include "store/store_test_support.h"
#include "store/trade_store.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::TestDataDir;

struct Operation {
  const char* prefix;  // the error line's prefix
  std::function<bool(const DataDir&)> gave_neutral;
  std::filesystem::path (DataDir::*file)() const;
};

const Clock real_clock = [] { return std::chrono::system_clock::now(); };

const Operation operations[] = {
    {"get_all_slave_accounts", [](auto& d) { return !get_all_slave_accounts(d); },
     &DataDir::slave_accounts},
    {"get_all_slave_accounts", [](auto& d) { return !get_all_slave_accounts(d, std::nullopt); },
     &DataDir::slave_accounts},
    {"get_all_slave_accounts", [](auto& d) { return !get_active_slave_accounts(d, real_clock); },
     &DataDir::slave_accounts},
    {"add_slave_account", [](auto& d) { return !add_slave_account(d, "n", 1, {}, {}); },
     &DataDir::slave_accounts},
    {"update_slave_account", [](auto& d) { return !update_slave_account(d, 1, {.name = "n"}); },
     &DataDir::slave_accounts},
    {"account_delete", [](auto& d) { return !delete_slave_account(d, 1); },
     &DataDir::slave_accounts},
    {"delete_all_slave_accounts",
     [](auto& d) { return delete_all_slave_accounts(d) == DeleteAllResult::failed; },
     &DataDir::slave_accounts},
    {"on_off_slave_account", [](auto& d) { return !set_slave_enabled(d, {}, true); },
     &DataDir::slave_accounts},
    {"add_master_account", [](auto& d) { return !add_master_account(d, "m", 1, "p"); },
     &DataDir::master_account},
    {"Error fetching master details", [](auto& d) { return !get_master_details(d); },
     &DataDir::master_account},
    {"get_all_orders", [](auto& d) { return !get_all_orders(d); }, &DataDir::open_trades},
    {"add_order_details", [](auto& d) { return !add_order_details(d, "1,A,1,b").committed; },
     &DataDir::open_trades},
    {"add_order_details", [](auto& d) { return !add_order_details(d, "null").committed; },
     &DataDir::open_trades},
};

TEST(StoreFailures, MissingFileGivesNeutralResultAndLeavesAnEmptyFile) {
  for (const auto& op : operations) {
    SCOPED_TRACE(op.prefix);
    testing::TempDir temp;
    DataDir dir{temp.path()};
    std::filesystem::create_directories(dir.route());
    LogCapture logs;
    EXPECT_TRUE(op.gave_neutral(dir));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(
        logs.lines()[0].starts_with(std::string("ERROR:root:") + op.prefix + ": no such table: "))
        << logs.lines()[0];
    EXPECT_EQ(std::filesystem::file_size((dir.*op.file)()), 0u);
  }
}

TEST(StoreFailures, MissingRouteFolderFailsTheOpen) {
  testing::TempDir temp;
  DataDir dir{temp.path()};
  for (const auto& op : operations) {
    SCOPED_TRACE(op.prefix);
    LogCapture logs;
    EXPECT_TRUE(op.gave_neutral(dir));
    EXPECT_EQ(logs.lines(), std::vector<std::string>{std::string("ERROR:root:") + op.prefix +
                                                     ": unable to open database file"});
  }
  EXPECT_FALSE(std::filesystem::exists(dir.route()));
}

// Holds a transaction on `file` from another connection until released.
class LockHolder {
 public:
  LockHolder(const std::filesystem::path& file, const char* begin) : db_(file) {
    db_.execute(begin);
    db_.query("SELECT * FROM sqlite_master");
  }

 private:
  Database db_;
};

// SQLite's own busy wait sleeps 1, 2, 5, 10, 15, 20 ms: a read that meets a lock let go
// after 40 ms would come through 13 ms later, at 53 ms. Ours looks again in short steps.
// The best of five tries counts, so that a moment of load on the machine (or Wine's coarser
// sleeps) does not; SQLite's own wait stays well above the bound.
TEST(StoreFailures, AReadWaitingForALockGoesOnSoonAfterItIsLetGo) {
  TestDataDir data;
  ASSERT_TRUE(add_slave_account(data.dir, "kept", 701, {}, {}));
  auto best_lateness = std::chrono::steady_clock::duration::max();
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::latch locked(1);
    std::chrono::steady_clock::time_point released;
    std::jthread holder([&] {
      {
        LockHolder lock(data.dir.slave_accounts(), "BEGIN EXCLUSIVE");
        locked.count_down();
        std::this_thread::sleep_for(40ms);
      }
      released = std::chrono::steady_clock::now();
    });
    locked.wait();
    EXPECT_EQ(get_all_slave_accounts(data.dir, std::nullopt).value().size(), 1u);
    const auto done = std::chrono::steady_clock::now();
    holder.join();
    best_lateness = std::min(best_lateness, done - released);
  }
  EXPECT_LT(best_lateness, 8ms);
}

TEST(StoreFailures, FileLockedForMoreThanFiveSecondsFailsAfterTheWait) {
  TestDataDir data;
  ASSERT_TRUE(add_slave_account(data.dir, "kept", 701, {}, {}));
  LockHolder lock(data.dir.slave_accounts(), "BEGIN EXCLUSIVE");
  LogCapture logs;
  auto started = std::chrono::steady_clock::now();
  bool read_failed = false, added = true;
  {
    std::jthread reader([&] { read_failed = !get_all_slave_accounts(data.dir); });
    std::jthread writer([&] { added = add_slave_account(data.dir, "new", 702, {}, {}); });
  }
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(read_failed);
  EXPECT_FALSE(added);
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 8s);
  EXPECT_TRUE(logs.contains("ERROR:root:get_all_slave_accounts: database is locked"));
  EXPECT_TRUE(logs.contains("ERROR:root:add_slave_account: database is locked"));
}

TEST(StoreFailures, FailedCommitLeavesNothing) {
  TestDataDir data;
  ASSERT_TRUE(add_master_account(data.dir, "kept", 111, "pw"));
  bool saved = true;
  {
    // A reader that keeps its shared lock makes the commit, not the writes, time out.
    LockHolder reader(data.dir.master_account(), "BEGIN");
    LogCapture logs;
    saved = add_master_account(data.dir, "lost", 222, "pw2");
    EXPECT_EQ(logs.lines(),
              std::vector<std::string>{"ERROR:root:add_master_account: database is locked"});
  }
  EXPECT_FALSE(saved);
  EXPECT_EQ(get_master_details(data.dir).value(), (MasterAccount{"kept", 111, "pw"}));
}

TEST(StoreFailures, StoredValueOfTheWrongClassFailsTheRead) {
  TestDataDir data;
  TestDataDir::exec(data.dir.open_trades(),
                    "INSERT INTO trade_details VALUES (1, 'A', 'lots', 'b')");
  LogCapture logs;
  EXPECT_EQ(get_all_orders(data.dir), std::nullopt);
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{
                "ERROR:root:get_all_orders: column lot_size holds text, expected real"});
}

}  // namespace
}  // namespace quillet
