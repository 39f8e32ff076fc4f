#include "store/trade_feed.h"

#include "store/trade_list_text.h"
#include "store/trade_store.h"

namespace quillet {
namespace {

std::optional<ServedTrades> serve(std::optional<std::vector<TradeRecord>> orders) {
  if (!orders) return std::nullopt;
  ServedTrades served;
  // A position the writer cannot write (a NULL field another program left) makes the text
  // "-1", which the receivers take as a failure and change nothing on. The read itself
  // stands, so the console still shows every position, and the writer's line comes once
  // per change of the file rather than at every refresh.
  served.text = orders->empty() ? "null" : format_trade_list(*orders);
  served.version = trades_version(served.text);
  served.records = std::make_shared<const std::vector<TradeRecord>>(std::move(*orders));
  return served;
}

}  // namespace

std::uint64_t trades_version(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;  // 64-bit FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash >> 1;
}

TradeFeed::TradeFeed(const DataDir& dir, ChangeSignal* changes)
    : table_(
          dir.open_trades(),
          [this, dir](const std::string&) {
            return serve(read_table_ ? (*read_table_)() : get_all_orders(dir));
          },
          changes),
      waiters_([this](std::vector<Done> expired) {
        // One fresh read answers every waiter whose time is up.
        reads_.get_async([expired = std::move(expired)](const ServedTradesPtr& now) {
          for (const auto& done : expired) done(now);
        });
      }),
      reads_([this] { return read_and_publish().value; }) {}

TradeFeed::~TradeFeed() {
  // The deadline thread hands its waiters to the reader: end it while the reader runs.
  waiters_.shut_down();
}

ValidatedRead<ServedTrades>::Result TradeFeed::read_and_publish(const TableRead* read_table) {
  std::lock_guard one_at_a_time(read_order_);
  read_table_ = read_table;
  // A read that throws leaves the waiters thinking one is under way until the next read
  // ends: until then receivers wait after a read of their own, which is slower, not wrong.
  waiters_.reading();
  auto served = table_.get();
  if (served.value)
    waiters_.publish(served.value->version, served.value);
  else
    waiters_.read_failed();
  return served;
}

void TradeFeed::read(Done done) { reads_.get_async(std::move(done)); }

ServedTradesPtr TradeFeed::read_now(const TableRead& read_table) {
  return read_and_publish(&read_table).value;
}

void TradeFeed::wait_for_change(std::uint64_t seen, Clock::time_point deadline, Done done) {
  waiters_.wait(seen, deadline, std::move(done));
}

void TradeFeed::stop_waiting() { waiters_.stop(); }

}  // namespace quillet
