#pragma once
// The master's open positions in trade_details of route/open_trades.db, kept in line with
// the trade list texts the sender terminal posts. Blocking calls; run them off the event loop.
#include <cstddef>
#include <cstdint>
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

/// Brings trade_details in line with `trade_str` in one transaction, so that a reader sees
/// the table before the list or after it, never between: the stored tickets it no longer
/// names are deleted ("null" in any letter case: all of them), a ticket whose symbol, type
/// or lot size changed (a partial close) is replaced, new tickets are added in list order;
/// a ticket listed twice keeps its first entry. Waits up to 5 seconds for the write lock,
/// so overlapping posts take turns. Nothing changes on a list with a bad entry
/// ("string_to_list_of_dict: {e}") or a database failure ("add_order_details: {e}").
/// Never throws.
SyncOutcome add_order_details(const DataDir& dir, std::string_view trade_str);

/// Every stored position in insertion order. Failure: nullopt, "get_all_orders: {e}".
std::optional<std::vector<TradeRecord>> get_all_orders(const DataDir& dir);

}  // namespace quillet
