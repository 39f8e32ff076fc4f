#pragma once
// The master's open positions in trade_details of route/open_trades.db, kept in line with
// the trade list texts the sender terminal posts. Blocking calls; run them off the event loop.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "store/data_dir.h"
#include "store/records.h"

namespace quillet {

/// What one synchronisation did. Unless it committed, nothing changed.
struct SyncOutcome {
  bool committed = false;
  std::size_t deleted = 0;   // stored tickets the list no longer names
  std::size_t inserted = 0;  // tickets the table did not hold
  std::size_t replaced = 0;  // tickets stored with another symbol, type or lot size
  /// True when the table is not what it was before.
  bool changed() const { return committed && deleted + inserted + replaced > 0; }
};

/// Reads every stored position, as get_all_orders does (and with its error line); given to
/// a caller that may read the table on a connection already open.
using TableRead = std::function<std::optional<std::vector<TradeRecord>>()>;

/// Called after a synchronisation committed, while its connection is still open: reading
/// the table with the TableRead it gets needs no connection of its own. The read is a
/// fresh one, made after the commit, so it also shows what committed since.
using AfterCommit = std::function<void(const TableRead& read_table)>;

/// Brings trade_details in line with `trade_str` in one transaction, so that a reader sees
/// the table before the list or after it, never between: the stored tickets it no longer
/// names are deleted ("null" in any letter case: all of them), a ticket whose symbol, type
/// or lot size changed (a partial close) is replaced, new tickets are added in list order;
/// a ticket listed twice keeps its first entry. Waits up to 5 seconds for the write lock,
/// so overlapping posts take turns. Nothing changes on a list with a bad entry
/// ("string_to_list_of_dict: {e}") or a database failure ("add_order_details: {e}").
/// Once it committed, calls `after_commit` (when given). Throws only what `after_commit`
/// throws, after the commit.
SyncOutcome add_order_details(const DataDir& dir, std::string_view trade_str,
                              const AfterCommit& after_commit = {});

/// Every stored position in insertion order. Failure: nullopt, "get_all_orders: {e}".
std::optional<std::vector<TradeRecord>> get_all_orders(const DataDir& dir);

}  // namespace quillet
