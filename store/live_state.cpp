#include "store/live_state.h"

#include <algorithm>

#include "store/slave_store.h"
#include "store/trade_store.h"

namespace quillet {

ActiveAccounts::ActiveAccounts(std::vector<SlaveAccount> list) : accounts(std::move(list)) {
  reply_text = accounts.empty() ? "-1" : account_list_text(accounts);
  sorted_numbers.reserve(accounts.size());
  for (const auto& a : accounts) sorted_numbers.push_back(a.account_number);
  std::sort(sorted_numbers.begin(), sorted_numbers.end());
}

bool ActiveAccounts::admits(std::int64_t account_number) const {
  return std::binary_search(sorted_numbers.begin(), sorted_numbers.end(), account_number);
}

std::unique_ptr<LiveState> LiveState::at_start(const DataDir& dir) {
  auto live = std::make_unique<LiveState>();
  live->all_accounts.publish(
      get_all_slave_accounts(dir, std::nullopt).value_or(std::vector<SlaveAccount>{}));
  live->active_accounts.publish(ActiveAccounts{});
  live->open_trades.publish(get_all_orders(dir).value_or(std::vector<TradeRecord>{}));
  return live;
}

namespace {

// Wraps a read and the snapshot it goes to into one refresh step.
template <typename T, typename Read>
RefreshStep reload(Snapshot<T>& snapshot, Read read) {
  return [&snapshot, read] {
    auto value = std::make_shared<const T>(read());
    return [&snapshot, value] { snapshot.publish(value); };
  };
}

}  // namespace

std::vector<RefreshStep> refresh_steps(LiveState& live, const DataDir& dir, Clock clock) {
  return {
      reload(live.active_accounts,
             [dir, clock] {
               return ActiveAccounts(
                   get_active_slave_accounts(dir, clock).value_or(std::vector<SlaveAccount>{}));
             }),
      reload(
          live.all_accounts,
          [dir] {
            return get_all_slave_accounts(dir, std::nullopt).value_or(std::vector<SlaveAccount>{});
          }),
      reload(live.master_account,
             [dir] { return get_master_details(dir).value_or(StoredMaster{}); }),
      reload(live.open_trades,
             [dir] { return get_all_orders(dir).value_or(std::vector<TradeRecord>{}); }),
  };
}

}  // namespace quillet
