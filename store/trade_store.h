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

/// What one synchronisation did.
struct SyncOutcome {
  bool deletion_completed = false;              // the deletion pass ran to its end
  std::optional<std::size_t> parse_stopped_at;  // first entry that did not parse; nullopt: all did
  std::size_t inserted = 0;                     // rows added
  std::size_t failed_inserts = 0;               // inserts that failed (not skips of known tickets)
  bool last_insert = false;                     // result of the last insert attempt; false if none
  /// True when the table now mirrors the whole list.
  bool complete() const { return deletion_completed && !parse_stopped_at && failed_inserts == 0; }
};

/// Deletes the stored tickets that `trade_str` no longer names ("null": all of them), then
/// adds its new entries in order on a connection each. Never throws; failures are logged.
SyncOutcome add_order_details(const DataDir& dir, std::string_view trade_str);

/// The deletion pass: true when it completed. A ticket that does not convert anywhere in the
/// list deletes nothing and logs "delete_missing_orders: {e}".
bool delete_missing_orders(const DataDir& dir, std::string_view trade_str);

/// Inserts one position unless its ticket is stored; true when a row was added. Failures
/// (a ticket that another insert won meanwhile, for one) log "add_order_data: {e}".
bool add_order_data(const DataDir& dir, std::int64_t ticket, std::string_view symbol,
                    double lot_size, std::string_view order_type);

/// Every stored position in insertion order. Failure: nullopt, "get_all_orders: {e}".
std::optional<std::vector<TradeRecord>> get_all_orders(const DataDir& dir);

}  // namespace quillet
