#include "terminal/terminal_routes.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "store/trade_list_text.h"
#include "store/trade_store.h"
#include "store/validated_read.h"
#include "terminal/shared_read.h"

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
  std::shared_ptr<SharedRead<std::string>> trades;
  ConnectionStatus* status;  // null: nothing is recorded
};

bool is_stored_account(const LiveState& live, std::int64_t number) {
  const auto all = live.all_accounts.load();
  return all && std::any_of(all->begin(), all->end(),
                            [number](const SlaveAccount& a) { return a.account_number == number; });
}

ReceiverAnswer answer_of(const std::string* text) {
  if (!text || *text == "-1") return ReceiverAnswer::failed;
  return *text == "null" ? ReceiverAnswer::null_word : ReceiverAnswer::trades;
}

Reply route_slave_account(const Terminal& terminal) {
  return plain_word("-1", [&] { return terminal.live.active_accounts.load()->reply_text; });
}

Reply route_master_orders(const Terminal& terminal, const Call& call) {
  const std::int64_t number = call.integer("slave_number");
  ConnectionStatus* status = terminal.status;
  const auto active = terminal.live.active_accounts.load();
  if (!active->admits(number)) {
    if (status)
      status->receiver_asked(number, ReceiverAnswer::not_allowed,
                             is_stored_account(terminal.live, number));
    return text_reply("not_allowed");
  }
  // The trades come from a fresh read, shared with the receivers that asked meanwhile;
  // no thread waits for it.
  Reply pending;
  pending.later = [trades = terminal.trades, status, number](DeliverReply done) {
    trades->get_async(
        [done = std::move(done), status, number](std::shared_ptr<const std::string> text) {
          if (!text) log_error(std::string(failure_prefix) + "the open trades read failed");
          if (status) status->receiver_asked(number, answer_of(text.get()), true);
          done(text_reply(text ? *text : "-1"));
        });
  };
  return pending;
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
  const bool password_ok = same_secret(trim(in.text("password"), ascii_whitespace),
                                       trim(stored.password, ascii_whitespace));
  if (!stored.account_number) {
    if (!password_ok) return SenderRefusal::wrong_password;
    throw std::runtime_error("the stored master account number does not read as a whole number");
  }
  const bool number_ok = in.integer("master_number") == *stored.account_number;
  if (password_ok && number_ok) return SenderRefusal::none;
  if (password_ok) return SenderRefusal::wrong_number;
  return number_ok ? SenderRefusal::wrong_password : SenderRefusal::wrong_both;
}

PostVerdict add_orders(const LiveState& live, const DataDir& dir, const Call& in) {
  const auto master = live.master_account.load();
  if (const SenderRefusal refusal = refusal_of(master.get(), in); refusal != SenderRefusal::none)
    return {SenderAnswer::not_allowed, refusal};
  const std::string& trade_str = in.text("trade_str");
  // Only a list that committed whole is a success; on "failed" the sender posts again.
  if (!add_order_details(dir, trade_str).committed) return {SenderAnswer::failed};
  return {is_null_word(trade_str) ? SenderAnswer::order_not_found : SenderAnswer::success};
}

Reply route_add_orders(const Terminal& terminal, const Call& call) {
  PostVerdict verdict{SenderAnswer::failed};
  try {
    verdict = add_orders(terminal.live, terminal.dir, call);
  } catch (const std::exception& e) {
    log_error(std::string(failure_prefix) + e.what());
  }
  if (terminal.status)
    terminal.status->sender_posted(call.integer("master_number"), verdict.answer, verdict.refusal);
  return text_reply(reply_word(verdict.answer));
}

}  // namespace

std::vector<Route> terminal_routes(const LiveState& live, const DataDir& dir,
                                   ConnectionStatus* status) {
  // One shared read of the open trades serves every receiver that asked meanwhile; it is a
  // validated read, so a table that stood still since the last read costs no database work.
  // A failed read answers "-1", never "null": "null" tells the receivers that the master
  // has no position, and they would close every copy on a passing database fault.
  auto table = std::make_shared<ValidatedRead<std::string>>(
      dir.open_trades(), [dir](const std::string&) -> std::optional<std::string> {
        const auto orders = get_all_orders(dir);
        if (!orders) return std::nullopt;
        return orders->empty() ? std::string("null") : format_trade_list(*orders);
      });
  auto trades = std::make_shared<SharedRead<std::string>>([table] {
    const auto text = table->get();
    return text ? *text : std::string("-1");
  });
  const auto t = std::make_shared<const Terminal>(Terminal{live, dir, std::move(trades), status});
  // The EAs are no browsers: no other site's page may read the active accounts or, with
  // a number, the master's positions.
  return {
      Route{.method = "GET",
            .path = "/api-slave-account",
            .handler = [t](Call&) { return route_slave_account(*t); },
            .blocking = false,
            .cross_origin = false},
      Route{.method = "GET",
            .path = "/api-master-orders",
            .inputs = {query("slave_number", InputType::integer)},
            .handler = [t](Call& call) { return route_master_orders(*t, call); },
            .blocking = false,
            .cross_origin = false},
      Route{.method = "POST",
            .path = "/api-add-orders",
            .inputs = {form_field("trade_str", InputType::text),
                       form_field("master_number", InputType::integer),
                       form_field("password", InputType::text)},
            .handler = [t](Call& call) { return route_add_orders(*t, call); },
            .cross_origin = false},
  };
}

}  // namespace quillet
