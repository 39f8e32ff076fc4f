#include "store/live_state.h"

#include <algorithm>

#include "platform/folder_watch.h"
#include "store/kolkata_date.h"
#include "store/slave_store.h"
#include "store/trade_store.h"
#include "store/validated_read.h"

namespace quillet {

ActiveAccounts::ActiveAccounts(std::vector<SlaveAccount> list) : accounts(std::move(list)) {
  reply_text = account_list_text(accounts);
  if (reply_text.empty()) reply_text = "-1";  // no account a receiver could be admitted as
  sorted_numbers.reserve(accounts.size());
  for (const auto& a : accounts)
    if (a.account_number) sorted_numbers.push_back(*a.account_number);
  std::sort(sorted_numbers.begin(), sorted_numbers.end());
}

bool ActiveAccounts::admits(std::int64_t account_number) const {
  return std::binary_search(sorted_numbers.begin(), sorted_numbers.end(), account_number);
}

std::unique_ptr<LiveState> LiveState::at_start(const DataDir& dir) {
  auto live = std::make_unique<LiveState>();
  live->file_changes =
      platform::watch_folder(dir.route(), {dir.slave_accounts().filename().string(),
                                           dir.master_account().filename().string(),
                                           dir.open_trades().filename().string()});
  live->trade_feed = std::make_unique<TradeFeed>(dir, live->file_changes.get());
  live->all_accounts.publish(
      get_all_slave_accounts(dir, std::nullopt).value_or(std::vector<SlaveAccount>{}));
  live->active_accounts.publish(ActiveAccounts{});
  live->open_trades.publish(get_all_orders(dir).value_or(std::vector<TradeRecord>{}));
  return live;
}

namespace {

// A refresh step that reads `file` through a validated read and publishes what it gives,
// or `neutral` when the read failed. `key` gives the read's further input for this cycle.
template <typename T, typename Read, typename Key>
RefreshStep validated_reload(Snapshot<T>& snapshot, ChangeSignal* changes,
                             std::filesystem::path file, Read read, Key key, T neutral) {
  auto reads = std::make_shared<ValidatedRead<T>>(std::move(file), std::move(read), changes);
  auto fallback = std::make_shared<const T>(std::move(neutral));
  return [&snapshot, reads, key, fallback] {
    const auto got = reads->get(key());
    std::shared_ptr<const T> value = got.value ? got.value : fallback;
    return Reload([&snapshot, value] { snapshot.publish(value); }, got.kept);
  };
}

const auto no_key = [] { return std::string(); };

}  // namespace

std::vector<RefreshStep> refresh_steps(LiveState& live, const DataDir& dir, Clock clock) {
  using Accounts = std::vector<SlaveAccount>;
  return {
      validated_reload(
          live.active_accounts, live.file_changes.get(), dir.slave_accounts(),
          [dir](const std::string& today) -> std::optional<ActiveAccounts> {
            auto accounts = get_slave_accounts_active_on(dir, today);
            if (!accounts) return std::nullopt;
            return ActiveAccounts(std::move(*accounts));
          },
          [clock] { return kolkata_date(clock()); }, ActiveAccounts{}),
      validated_reload(
          live.all_accounts, live.file_changes.get(), dir.slave_accounts(),
          [dir](const std::string&) { return get_all_slave_accounts(dir, std::nullopt); }, no_key,
          Accounts{}),
      validated_reload(
          live.master_account, live.file_changes.get(), dir.master_account(),
          [dir](const std::string&) { return get_master_details(dir); }, no_key, StoredMaster{}),
      [&live] {
        // Through the feed, so that a change another program made wakes the waiters.
        auto [served, kept] = live.trade_feed->reload();
        auto trades = served ? served->records : std::make_shared<const std::vector<TradeRecord>>();
        return Reload([&live, trades] { live.open_trades.publish(trades); }, kept);
      },
  };
}

std::optional<ChangeWake> refresh_wake(const LiveState& live, Clock clock) {
  if (!live.file_changes) return std::nullopt;
  return ChangeWake{live.file_changes.get(), [clock] {
                      return std::min<std::chrono::milliseconds>(kolkata_day_left(clock()),
                                                                 std::chrono::seconds(1));
                    }};
}

}  // namespace quillet
