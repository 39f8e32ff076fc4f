#pragma once
// The four live snapshots: in-memory copies of the stored state that the refresh loop
// reloads every cycle and some console routes replace with a fresh read of their own.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/change_signal.h"
#include "core/refresh_loop.h"
#include "core/snapshot.h"
#include "store/data_dir.h"
#include "store/master_store.h"
#include "store/records.h"
#include "store/trade_feed.h"

namespace quillet {

/// Today's active accounts with what the terminals ask of them, worked out once when
/// the snapshot is published rather than on every request.
struct ActiveAccounts {
  std::vector<SlaveAccount> accounts;
  std::string reply_text;                    // the account list text, or "-1" when empty
  std::vector<std::int64_t> sorted_numbers;  // for admitting a slave number

  explicit ActiveAccounts(std::vector<SlaveAccount> list = {});
  /// True when `account_number` is among the active accounts.
  bool admits(std::int64_t account_number) const;
};

struct LiveState {
  /// Moves whenever a database file the refresh loop reads may have changed; null where
  /// the system gives no such watch (the reads then look at the files each time).
  std::unique_ptr<ChangeSignal> file_changes;
  Snapshot<std::vector<SlaveAccount>> all_accounts;
  Snapshot<ActiveAccounts> active_accounts;
  Snapshot<StoredMaster> master_account;  // no value (null pointer) until the first cycle
  Snapshot<std::vector<TradeRecord>> open_trades;

  /// The open trades as the receivers are served them, and the receivers waiting for a
  /// change. The refresh loop reads the table through it, so that a change another program
  /// made reaches the waiters too.
  std::unique_ptr<TradeFeed> trade_feed;

  /// The values from the start: the two start-up reads, no active account, no master value.
  static std::unique_ptr<LiveState> at_start(const DataDir& dir);
};

/// The refresh loop's four reloads in their order: active accounts, all accounts, master,
/// open trades; each read runs on the loop's thread and is published on its own. Each is a
/// validated read: a file provably unchanged since its last read costs no database work
/// (the active list is read again when the Kolkata day changes). A failed read publishes the
/// neutral value (no accounts, no master, no trades).
std::vector<RefreshStep> refresh_steps(LiveState& live, const DataDir& dir, Clock clock);

/// Lets the refresh loop sleep while the files stand still, at most until the Kolkata day
/// changes (the active list's other input) and never longer than a second, so that a
/// system clock set forward is followed soon. None without a file watch.
std::optional<ChangeWake> refresh_wake(const LiveState& live, Clock clock);

}  // namespace quillet
