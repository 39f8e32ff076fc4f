#include "terminal/terminal_routes.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "store/trade_feed.h"
#include "store/trade_list_text.h"
#include "store/trade_store.h"
#include "terminal/sender_throttle.h"
#include "terminal/trade_delivery.h"

namespace quillet {
namespace {

constexpr const char* failure_prefix = "Error fetching enabled accounts: ";

// Runs an endpoint's own logic; any failure is answered with `failure_word`, never an
// error status, since the terminals only understand their words.
template <typename F>
Reply plain_word(const char* failure_word, F&& logic) {
  try {
    return text_reply(logic());
  } catch (const std::exception& e) {
    log_error(std::string(failure_prefix) + e.what());
    return text_reply(failure_word);
  }
}

// Compares without stopping at the first difference, so the time taken does not tell
// how much of a guessed password was right.
bool same_secret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= x ^ y;
  }
  return diff == 0;
}

// What the endpoints share: the snapshots, the store folder and the shared trades read.
struct Terminal {
  const LiveState& live;
  DataDir dir;
  Clock clock;
  TradeFeed& trades;
  std::shared_ptr<SenderThrottle> senders;
  ConnectionStatus* status;  // null: nothing is recorded
};

bool is_stored_account(const LiveState& live, std::int64_t number) {
  const auto all = live.all_accounts.load();
  return all && std::any_of(all->begin(), all->end(),
                            [number](const SlaveAccount& a) { return a.account_number == number; });
}

ReceiverAnswer answer_of(const Reply& reply) {
  if (reply.body == "not_allowed") return ReceiverAnswer::not_allowed;
  if (reply.body == "-1") return ReceiverAnswer::failed;
  return reply.body == "null" ? ReceiverAnswer::null_word : ReceiverAnswer::trades;
}

// Records a receiver's reply once it is given, also when it comes late.
Reply recorded(const Terminal& terminal, std::int64_t number, Reply reply) {
  ConnectionStatus* status = terminal.status;
  if (!status) return reply;
  const LiveState& live = terminal.live;
  auto record = [status, &live, number](const Reply& r) {
    const ReceiverAnswer answer = answer_of(r);
    status->receiver_asked(
        number, answer, answer != ReceiverAnswer::not_allowed || is_stored_account(live, number));
  };
  if (!reply.later) {
    record(reply);
    return reply;
  }
  Reply pending;
  pending.later = [later = std::move(reply.later), record](DeliverReply done) {
    later([record, done = std::move(done)](Reply r) {
      record(r);
      done(std::move(r));
    });
  };
  return pending;
}

// A wait asked for beyond the longest is cut to it; a version below zero was never sent.
TradesAsk trades_ask(const Call& call) {
  TradesAsk ask{.slave_number = call.integer("slave_number")};
  if (const std::int64_t version = call.integer("version"); version >= 0) ask.version = version;
  ask.wait = std::chrono::milliseconds(
      std::clamp<std::int64_t>(call.integer("wait"), 0, longest_wait.count()));
  return ask;
}

Reply route_slave_account(const Terminal& terminal) {
  return plain_word("-1", [&] { return terminal.live.active_accounts.load()->reply_text; });
}

Reply route_master_orders(const Terminal& terminal, const Call& call) {
  const std::int64_t number = call.integer("slave_number");
  if (!terminal.live.active_accounts.load()->admits(number))
    return recorded(terminal, number, text_reply("not_allowed"));
  return recorded(terminal, number,
                  deliver_trades(terminal.trades, terminal.live, trades_ask(call)));
}

struct PostVerdict {
  SenderAnswer answer;
  SenderRefusal refusal = SenderRefusal::none;
};

// Both checks are made, so the console can tell the administrator which one failed; the
// sender itself only ever learns "not_allowed".
// A stored master number that does not read as a whole number is a failure (the sender is
// answered "failed"), once the password has matched.
SenderRefusal refusal_of(const StoredMaster* master, const Call& in) {
  if (!master || !master->has_value()) return SenderRefusal::no_master;
  const MasterAccount& stored = **master;
  const std::string_view password =
      stored.password ? trim(*stored.password, ascii_whitespace) : std::string_view{};
  // Without a password (empty, blank or NULL) anyone on the network could post trades for
  // every receiver.
  if (password.empty()) return SenderRefusal::no_password;
  const bool password_ok = same_secret(trim(in.text("password"), ascii_whitespace), password);
  if (!stored.account_number) {
    if (!password_ok) return SenderRefusal::wrong_password;
    throw std::runtime_error("the stored master account number does not read as a whole number");
  }
  const bool number_ok = in.integer("master_number") == *stored.account_number;
  if (password_ok && number_ok) return SenderRefusal::none;
  if (password_ok) return SenderRefusal::wrong_number;
  return number_ok ? SenderRefusal::wrong_password : SenderRefusal::wrong_both;
}

bool is_wrong_password(SenderRefusal refusal) {
  return refusal == SenderRefusal::wrong_password || refusal == SenderRefusal::wrong_both;
}

// A post that passed the checks brings the open-trade store into line with its list.
PostVerdict store_trades(const Terminal& terminal, const Call& in) {
  const std::string& trade_str = in.text("trade_str");
  if (const std::size_t entries = trade_list_entries(trade_str); entries > max_trade_list_entries)
    throw std::length_error("the trade list holds " + std::to_string(entries) +
                            " entries, more than " + std::to_string(max_trade_list_entries));
  // Only a list that committed whole is a success; on "failed" the sender posts again.
  // Reading the new list wakes the receivers waiting for it, before the sender hears back;
  // the post's own connection reads it.
  const SyncOutcome outcome =
      add_order_details(terminal.dir, trade_str,
                        [&](const TableRead& read_table) { terminal.trades.read_now(read_table); });
  if (!outcome.committed) return {SenderAnswer::failed};
  // One line per post that changed the table; the sender repeats an unchanged list every
  // few seconds, and those posts write nothing.
  if (outcome.changed())
    log_info("The sender's post changed the open trades: " + std::to_string(outcome.inserted) +
             " added, " + std::to_string(outcome.replaced) + " changed, " +
             std::to_string(outcome.deleted) + " removed");
  return {is_null_word(trade_str) ? SenderAnswer::order_not_found : SenderAnswer::success};
}

Reply route_add_orders(const Terminal& terminal, const Call& call) {
  PostVerdict verdict{SenderAnswer::failed};
  try {
    const auto master = terminal.live.master_account.load();
    SenderRefusal refusal = SenderRefusal::none;
    const bool checked = terminal.senders->check(call.request.peer_address, terminal.clock(), [&] {
      refusal = refusal_of(master.get(), call);
      return is_wrong_password(refusal);
    });
    if (!checked)
      verdict = {SenderAnswer::not_allowed, SenderRefusal::too_many_wrong_passwords};
    else if (refusal != SenderRefusal::none)
      verdict = {SenderAnswer::not_allowed, refusal};
    else
      verdict = store_trades(terminal, call);
  } catch (const std::exception& e) {
    log_error(std::string(failure_prefix) + e.what());
  }
  if (terminal.status)
    terminal.status->sender_posted(call.integer("master_number"), verdict.answer, verdict.refusal);
  return text_reply(reply_word(verdict.answer));
}

}  // namespace

std::vector<Route> terminal_routes(const LiveState& live, const DataDir& dir, Clock clock,
                                   ConnectionStatus* status) {
  const auto t = std::make_shared<const Terminal>(Terminal{
      live, dir, std::move(clock), *live.trade_feed, std::make_shared<SenderThrottle>(), status});
  // The EAs are no browsers: no other site's page may read the active accounts or, with
  // a number, the master's positions.
  return {
      Route{.method = "GET",
            .path = "/api-slave-account",
            .handler = [t](Call&) { return route_slave_account(*t); },
            .blocking = false,
            .cross_origin = false,
            .compressible = false},
      Route{.method = "GET",
            .path = "/api-master-orders",
            .inputs = {query("slave_number", InputType::integer),
                       query("version", InputType::integer).or_default(std::int64_t{-1}),
                       query("wait", InputType::integer).or_default(std::int64_t{0})},
            .handler = [t](Call& call) { return route_master_orders(*t, call); },
            .blocking = false,
            .cross_origin = false,
            .compressible = false},
      Route{.method = "POST",
            .path = "/api-add-orders",
            .inputs = {form_field("trade_str", InputType::text),
                       form_field("master_number", InputType::integer),
                       form_field("password", InputType::text)},
            .handler = [t](Call& call) { return route_add_orders(*t, call); },
            .pool = WorkPool::senders,
            .cross_origin = false,
            .compressible = false},
  };
}

}  // namespace quillet
