#include "store/schema.h"

#include <gtest/gtest.h>

#include <fstream>

#include "store/slave_store.h"
#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

std::vector<std::string> described(const std::vector<CreatedTable>& created) {
  std::vector<std::string> out;
  for (const auto& t : created) out.push_back(t.file.generic_string() + " " + t.table);
  return out;
}

TEST(EnsureSchema, CreatesWhatIsMissingAndKeepsWhatIsThere) {
  testing::TempDir temp;
  DataDir dir{temp.path()};
  EXPECT_EQ(described(ensure_schema(dir)),
            (std::vector<std::string>{
                "route/slave_accounts.db account_details", "route/master_account.db master_details",
                "route/open_trades.db trade_details", "route/totp_table.db login_data"}));
  ASSERT_TRUE(add_slave_account(dir, "kept", 701, std::nullopt, std::nullopt));
  std::filesystem::remove(dir.open_trades());
  EXPECT_EQ(described(ensure_schema(dir)),
            (std::vector<std::string>{"route/open_trades.db trade_details"}));
  EXPECT_TRUE(ensure_schema(dir).empty());
  EXPECT_EQ(get_all_slave_accounts(dir).value().size(), 1u);
}

TEST(EnsureSchema, FailsLoudlyOnAFileThatIsNotADatabase) {
  testing::TempDir temp;
  DataDir dir{temp.path()};
  std::filesystem::create_directories(dir.route());
  { std::ofstream(dir.slave_accounts()) << "not a database, just some text that is long enough"; }
  EXPECT_THROW(ensure_schema(dir), DbError);
}

}  // namespace
}  // namespace quillet
