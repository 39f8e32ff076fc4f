#pragma once
// The master's trade list for a receiver: at once, or, for a receiver that holds the
// current version and may wait, when the list changes or its wait ends. Old receivers that
// send no version see no change but the X-Trades-Version header.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "http/http_types.h"
#include "store/live_state.h"
#include "store/trade_feed.h"

namespace quillet {

/// The longest a receiver may wait; a longer wait asked for is cut to this.
inline constexpr std::chrono::milliseconds longest_wait{25'000};

/// What an admitted receiver asked for.
struct TradesAsk {
  std::int64_t slave_number = 0;
  std::optional<std::uint64_t> version;  // the version it holds, if it sent one
  std::chrono::milliseconds wait{0};     // how long it may wait for a change, 0 to longest_wait
};

/// The reply for a served list: its text with X-Trades-Version; "-1" when the read failed
/// (never "null", which would tell the receivers to close every copy).
Reply trade_list_reply(const ServedTradesPtr& served);

/// The trade list reply for an admitted receiver. Answered on the spot when the table is
/// provably unchanged and the receiver may not wait or holds another version; else late,
/// holding no thread: a receiver that may wait and holds the list last read waits at once,
/// any other after a fresh read; answered when the list changes or the wait ends, with
/// admission checked again then ("not_allowed" for an account switched off meanwhile).
/// `feed` and `live` must outlive the reply.
Reply deliver_trades(TradeFeed& feed, const LiveState& live, TradesAsk ask);

}  // namespace quillet
