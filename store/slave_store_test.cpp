#include "store/slave_store.h"

#include <gtest/gtest.h>

#include "store/store_test_support.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::TestDataDir;

// The ids of a read that must succeed.
std::vector<std::int64_t> ids(const std::optional<std::vector<SlaveAccount>>& accounts) {
  EXPECT_TRUE(accounts) << "the read failed";
  std::vector<std::int64_t> out;
  for (const auto& a : accounts.value_or(std::vector<SlaveAccount>{})) out.push_back(a.id);
  return out;
}

Clock fixed_clock(std::chrono::sys_days day, std::chrono::seconds time_of_day) {
  return [=] { return std::chrono::system_clock::time_point(day + time_of_day); };
}

class SlaveStoreTest : public ::testing::Test {
 protected:
  TestDataDir data;
  const DataDir& dir = data.dir;
  void add(const std::string& name, std::optional<std::string> start = std::nullopt,
           std::optional<std::string> end = std::nullopt, bool enabled = true) {
    ASSERT_TRUE(add_slave_account(dir, name, 700 + name.size(), start, end, enabled));
  }
  SlaveAccount only_row() {
    auto all = get_all_slave_accounts(dir, std::nullopt).value();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? SlaveAccount{} : all.front();
  }
  std::vector<DbValue> stored_enabled() {
    Database db(dir.slave_accounts());
    std::vector<DbValue> out;
    for (const auto& row : db.query("SELECT enabled FROM account_details"))
      out.push_back(row.at("enabled"));
    return out;
  }
};

TEST_F(SlaveStoreTest, ListingFiltersOnTheSwitchAndReadsItAsBoolean) {
  add("on");
  add("off", std::nullopt, std::nullopt, false);
  TestDataDir::exec(dir.slave_accounts(),
                    "INSERT INTO account_details (name, account_number, enabled) VALUES "
                    "('null', 1, NULL), ('two', 2, 2)");
  EXPECT_EQ(ids(get_all_slave_accounts(dir)), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ids(get_all_slave_accounts(dir, false)), (std::vector<std::int64_t>{2}));
  auto all = get_all_slave_accounts(dir, std::nullopt).value();
  EXPECT_EQ(ids(all), (std::vector<std::int64_t>{1, 2, 3, 4}));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_FALSE(all[2].enabled);
  EXPECT_TRUE(all[3].enabled);
  EXPECT_EQ(
      dump_json(all[2]),
      R"({"id":3,"name":"null","account_number":1,"enabled":false,"start_date":null,"end_date":null})");
}

TEST_F(SlaveStoreTest, ActiveSelectionUsesTheKolkataDay) {
  add("always");                                   // 1
  add("ends 03-10", std::nullopt, "2024-03-10");   // 2
  add("starts 03-10", "2024-03-10");               // 3
  add("starts 03-11", "2024-03-11");               // 4
  add("ended 03-09", std::nullopt, "2024-03-09");  // 5
  add("off", std::nullopt, std::nullopt, false);   // 6
  add("unpadded start", "2024-3-5");               // 7: compares after 2024-03-10
  add("unpadded end", std::nullopt, "2024-3-5");   // 8
  auto day = std::chrono::sys_days{std::chrono::year{2024} / std::chrono::March / 9};
  // 18:29:59 UTC is 23:59:59 on the 9th in Kolkata, 18:30 is midnight, 20:00 UTC is 01:30.
  EXPECT_EQ(ids(get_active_slave_accounts(dir, fixed_clock(day, 18h + 29min + 59s))),
            (std::vector<std::int64_t>{1, 2, 5, 8}));
  EXPECT_EQ(ids(get_active_slave_accounts(dir, fixed_clock(day, 18h + 30min))),
            (std::vector<std::int64_t>{1, 2, 3, 8}));
  EXPECT_EQ(ids(get_active_slave_accounts(dir, fixed_clock(day, 20h))),
            (std::vector<std::int64_t>{1, 2, 3, 8}));
  EXPECT_EQ(ids(get_active_slave_accounts(dir, fixed_clock(day, 20h), false)),
            (std::vector<std::int64_t>{6}));
  EXPECT_EQ(ids(get_active_slave_accounts(dir, fixed_clock(day, 20h), std::nullopt)),
            (std::vector<std::int64_t>{1, 2, 3, 6, 8}));
}

TEST_F(SlaveStoreTest, IdsFollowTheLargestPresent) {
  for (auto name : {"a", "b", "c"}) add(name);
  ASSERT_TRUE(delete_slave_account(dir, 3));
  add("d");
  EXPECT_EQ(ids(get_all_slave_accounts(dir)), (std::vector<std::int64_t>{1, 2, 3}));
  ASSERT_EQ(delete_all_slave_accounts(dir), DeleteAllResult::done);
  EXPECT_TRUE(ids(get_all_slave_accounts(dir, std::nullopt)).empty());
  add("e");
  EXPECT_EQ(ids(get_all_slave_accounts(dir)), (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(delete_slave_account(dir, 99));
  EXPECT_EQ(ids(get_all_slave_accounts(dir)), (std::vector<std::int64_t>{1}));
}

TEST_F(SlaveStoreTest, UpdateWritesOnlyTheGivenPieces) {
  ASSERT_TRUE(add_slave_account(dir, "ann", 701, "2024-01-01", "2024-12-31"));
  const SlaveAccount before{1, "ann", 701, true, "2024-01-01", "2024-12-31"};
  struct Case {
    const char* name;
    SlaveAccountChanges changes;
    bool result;
    SlaveAccount after;
    std::vector<std::string> logs;
  };
  const Case cases[] = {
      {"nothing given",
       {"", 0, "", "", std::nullopt},
       false,
       before,
       {"ERROR:root:No fields to update."}},
      {"only enabled",
       {"", 0, "", "", false},
       true,
       {1, "ann", 701, false, "2024-01-01", "2024-12-31"},
       {}},
      {"everything",
       {"bob", 702, "2025-01-01", "2025-02-01", true},
       true,
       {1, "bob", 702, true, "2025-01-01", "2025-02-01"},
       {}},
      {"only the number",
       {std::nullopt, 703},
       true,
       {1, "ann", 703, true, "2024-01-01", "2024-12-31"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(update_slave_account(dir, 1, {"ann", 701, "2024-01-01", "2024-12-31", true}));
    LogCapture logs;
    EXPECT_EQ(update_slave_account(dir, 1, c.changes), c.result);
    EXPECT_EQ(only_row(), c.after);
    EXPECT_EQ(logs.lines(), c.logs);
  }
  ASSERT_TRUE(update_slave_account(dir, 1, {"ann", 701, "2024-01-01", "2024-12-31", true}));
  EXPECT_TRUE(update_slave_account(dir, 42, {"zed", 9, "", "", false}));
  EXPECT_EQ(only_row(), before);
}

TEST_F(SlaveStoreTest, SwitchWritesOneOrZeroForOneAccountOrAll) {
  add("a");
  add("b");
  TestDataDir::exec(dir.slave_accounts(), "UPDATE account_details SET enabled = 7");
  ASSERT_TRUE(set_slave_enabled(dir, 2, false));
  EXPECT_EQ(stored_enabled(), (std::vector<DbValue>{std::int64_t{7}, std::int64_t{0}}));
  ASSERT_TRUE(set_slave_enabled(dir, std::nullopt, true));
  EXPECT_EQ(stored_enabled(), (std::vector<DbValue>{std::int64_t{1}, std::int64_t{1}}));
  ASSERT_TRUE(set_slave_enabled(dir, std::nullopt, false));
  EXPECT_EQ(stored_enabled(), (std::vector<DbValue>{std::int64_t{0}, std::int64_t{0}}));
  LogCapture logs;
  EXPECT_TRUE(set_slave_enabled(dir, 99, true)) << "an unknown id is no failure";
  EXPECT_EQ(stored_enabled(), (std::vector<DbValue>{std::int64_t{0}, std::int64_t{0}}));
  EXPECT_TRUE(logs.lines().empty());
}

TEST(AccountListText, NumbersInListOrder) {
  auto account = [](std::int64_t number) { return SlaveAccount{1, "n", number, true, {}, {}}; };
  EXPECT_EQ(account_list_text({account(701), account(702)}), "701,702");
  EXPECT_EQ(account_list_text({account(701), account(701)}), "701,701");
  EXPECT_EQ(account_list_text({}), "");
}

}  // namespace
}  // namespace quillet
