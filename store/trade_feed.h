#pragma once
// The master's open trades as the receivers are served them: each read of the table goes
// through here, one at a time and in order, so that the list a receiver gets never goes
// back to an older state; every list carries a version, and receivers that hold the
// current version may wait, holding no thread, until the list changes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/change_waiters.h"
#include "core/shared_read.h"
#include "store/data_dir.h"
#include "store/records.h"
#include "store/trade_store.h"
#include "store/validated_read.h"

namespace quillet {

/// One state of the open-trade table as served.
struct ServedTrades {
  std::shared_ptr<const std::vector<TradeRecord>> records;
  std::string text;           // the trade list text; "null" when the master has no position,
                              // "-1" when a position cannot be written (a NULL field)
  std::uint64_t version = 0;  // trades_version(text)
};

/// A served list, or null for a read that failed.
using ServedTradesPtr = std::shared_ptr<const ServedTrades>;

/// A digest of the text below 2^63 (so that it reads back as a whole number): it changes
/// whenever the text does, and stays the same for the same text across restarts.
std::uint64_t trades_version(std::string_view text);

class TradeFeed {
 public:
  using Clock = std::chrono::steady_clock;
  using Done = std::function<void(const ServedTradesPtr&)>;

  /// `changes`, when given, moves whenever the trade file may have changed; it outlives this.
  explicit TradeFeed(const DataDir& dir, ChangeSignal* changes = nullptr);
  /// Answers whoever still waits.
  ~TradeFeed();
  TradeFeed(const TradeFeed&) = delete;
  TradeFeed& operator=(const TradeFeed&) = delete;

  /// Calls `done`, on the feed's reader thread, with the table as it stands after this call
  /// (a validated read, shared by every caller that asked meanwhile). A list that changed is
  /// published first: its waiters are answered before `done` runs.
  void read(Done done);
  /// Reads the table as it stands after this call on the calling thread, publishing a
  /// changed list first (as read() does), and gives it.
  ServedTradesPtr read_now() { return read_and_publish().value; }
  /// As read_now(), reading the table, if it must be read, with `read_table` (a connection
  /// the caller holds open on the file) rather than with a connection of its own.
  ServedTradesPtr read_now(const TableRead& read_table);
  /// As read_now(), also telling whether the list is kept under a look at the file (so
  /// that only a change of the file can make it stale).
  ValidatedRead<ServedTrades>::Result reload() { return read_and_publish(); }
  /// The list last read when the table is provably unchanged since, else null (then read()).
  /// Cheap enough for the event loop: a few system calls, no database.
  ServedTradesPtr unchanged() { return table_.if_unchanged(); }

  /// Calls `done` once: with the new list as soon as one with another version than `seen`
  /// is read, with a fresh read at `deadline`, or with the current list when the waiting
  /// stops. At once when the list last read already has another version.
  void wait_for_change(std::uint64_t seen, Clock::time_point deadline, Done done);
  /// True when `version` is that of the list last read and no read is under way: a receiver
  /// holding it may then wait without a look at the file (wait_if_current).
  bool is_current(std::uint64_t version) const { return waiters_.is_current(version); }
  /// Parks `done` as wait_for_change does, with no read first, when is_current(seen); else
  /// leaves `done` as it is and gives false. The list such a waiter gets comes from a read
  /// that began after it came, so the table held it while it waited: a change committed
  /// before it came and not read yet is read and published after it came, by the post that
  /// made it or, for another program's, by the refresh loop.
  bool wait_if_current(std::uint64_t seen, Clock::time_point deadline, Done& done) {
    return waiters_.wait_if_current(seen, deadline, done);
  }
  /// Answers every waiter now and every later one at once (the server is stopping).
  void stop_waiting();
  /// How many receivers wait now.
  std::size_t waiting() const { return waiters_.parked(); }

 private:
  ValidatedRead<ServedTrades>::Result read_and_publish(const TableRead* read_table = nullptr);

  // Every read and its publication hold this, so that lists are published in the order
  // in which they were read, whichever thread reads.
  std::mutex read_order_;
  // How table_ reads the file: set by each read under read_order_ before it reads; null
  // opens a connection of its own.
  const TableRead* read_table_ = nullptr;
  ValidatedRead<ServedTrades> table_;
  ChangeWaiters<ServedTradesPtr> waiters_;
  SharedRead<ServedTradesPtr> reads_;  // last: its thread uses the others
};

}  // namespace quillet
