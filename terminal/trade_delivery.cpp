#include "terminal/trade_delivery.h"

#include <string>

#include "core/log.h"

namespace quillet {
namespace {

bool may_wait(const TradesAsk& ask) { return ask.version && ask.wait.count() > 0; }

bool answer_at_once(const TradesAsk& ask, const ServedTrades& served) {
  return !may_wait(ask) || served.version != *ask.version;
}

}  // namespace

Reply trade_list_reply(const ServedTradesPtr& served) {
  if (!served) {
    log_error("Error fetching enabled accounts: the open trades read failed");
    return text_reply("-1");
  }
  Reply reply = text_reply(served->text);
  reply.headers.emplace_back("X-Trades-Version", std::to_string(served->version));
  return reply;
}

Reply deliver_trades(TradeFeed& feed, const LiveState& live, TradesAsk ask) {
  // A receiver that holds the list last read waits for the next one without a look at the
  // file first; every other is answered on the spot when the file is provably unchanged.
  const bool holds_current = may_wait(ask) && feed.is_current(*ask.version);
  if (!holds_current)
    if (auto served = feed.unchanged(); served && answer_at_once(ask, *served))
      return trade_list_reply(served);
  Reply pending;
  pending.later = [&feed, &live, ask](DeliverReply done) {
    TradeFeed::Done woken = [&live, ask, done](const ServedTradesPtr& now) {
      // The account may have been switched off while it waited.
      if (!live.active_accounts.load()->admits(ask.slave_number))
        return done(text_reply("not_allowed"));
      done(trade_list_reply(now));
    };
    if (may_wait(ask) &&
        feed.wait_if_current(*ask.version, TradeFeed::Clock::now() + ask.wait, woken))
      return;
    feed.read([&feed, ask, done, woken = std::move(woken)](const ServedTradesPtr& served) {
      if (!served || answer_at_once(ask, *served)) return done(trade_list_reply(served));
      feed.wait_for_change(served->version, TradeFeed::Clock::now() + ask.wait, woken);
    });
  };
  return pending;
}

}  // namespace quillet
