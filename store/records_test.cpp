// Rows that another program wrote: NULL in any column and columns the hub does not know.
#include "store/records.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "store/live_state.h"
#include "store/master_store.h"
#include "store/slave_store.h"
#include "store/store_test_support.h"
#include "store/trade_list_text.h"
#include "store/trade_store.h"

namespace quillet {
namespace {

using testing::TestDataDir;

class StoredRowsTest : public ::testing::Test {
 protected:
  TestDataDir data;
  const DataDir& dir = data.dir;
};

TEST_F(StoredRowsTest, ASlaveRowWithNullsReadsBesideTheGoodOnes) {
  TestDataDir::exec(dir.slave_accounts(), "ALTER TABLE account_details ADD COLUMN note");
  TestDataDir::exec(dir.slave_accounts(),
                    "INSERT INTO account_details VALUES (1, 'Ann', 701, 1, NULL, NULL, 'vip'), "
                    "(2, NULL, 702, 1, NULL, NULL, NULL), (3, NULL, NULL, 1, NULL, NULL, 4.5), "
                    "(4, 'Bo', '7o3', 1, NULL, NULL, NULL)");
  LogCapture log;
  const auto all = get_all_slave_accounts(dir, std::nullopt);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[0],
            (SlaveAccount{
                1, "Ann", 701, true, std::nullopt, std::nullopt, {{"note", std::string("vip")}}}));
  EXPECT_EQ((*all)[1].name, std::nullopt);
  EXPECT_EQ((*all)[2].account_number, std::nullopt);
  EXPECT_EQ((*all)[3].account_number, std::nullopt) << "text that is no whole number";
  EXPECT_EQ(dump_json(to_json((*all)[2])),
            R"({"id":3,"name":null,"account_number":null,"enabled":true,"start_date":null,)"
            R"("end_date":null,"note":4.5})");
  // Accounts without a number cannot be admitted; the others are, as before.
  const ActiveAccounts active(
      *get_active_slave_accounts(dir, [] { return std::chrono::system_clock::now(); }));
  EXPECT_EQ(active.reply_text, "701,702");
  EXPECT_TRUE(active.admits(702));
  EXPECT_EQ(ActiveAccounts({(*all)[2]}).reply_text, "-1");
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(StoredRowsTest, TheMasterKeepsItsNullsAndEveryStoredColumn) {
  TestDataDir::exec(dir.master_account(), "ALTER TABLE master_details ADD COLUMN broker TEXT");
  TestDataDir::exec(dir.master_account(),
                    "INSERT INTO master_details VALUES (NULL, 9001, NULL, 'ICM')");
  const auto read = get_master_details(dir);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, (MasterAccount{std::nullopt, 9001, std::nullopt, {{"broker", "ICM"}}}));
  EXPECT_EQ(dump_json(to_json(**read)),
            R"({"name":null,"account_number":9001,"password":null,"broker":"ICM"})");
}

TEST_F(StoredRowsTest, APositionWithNullsIsReadButNotServed) {
  TestDataDir::exec(dir.open_trades(),
                    "INSERT INTO trade_details VALUES (5, NULL, NULL, NULL), "
                    "(6, 'EURUSD', 1, 'buy')");
  const auto read = get_all_orders(dir);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (std::vector<TradeRecord>{{5, std::nullopt, std::nullopt, std::nullopt},
                                             {6, "EURUSD", 1.0, "buy"}}));
  EXPECT_EQ(dump_json(Json(*read)),
            R"([{"ticket":5,"symbol":null,"lot_size":null,"order_type":null},)"
            R"({"ticket":6,"symbol":"EURUSD","lot_size":1.0,"order_type":"buy"}])");
  LogCapture log;
  EXPECT_EQ(format_trade_list(*read), "-1");
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "ERROR:root:list_of_dict_to_string: a position lacks its ticket, "
                             "symbol, lot size or order type"});
}

}  // namespace
}  // namespace quillet
