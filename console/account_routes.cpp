#include "console/account_routes.h"

#include <iostream>
#include <memory>
#include <stdexcept>

#include "console/calendar_date.h"
#include "console/json_values.h"
#include "core/json.h"
#include "core/log.h"
#include "store/database.h"
#include "store/slave_store.h"

namespace quillet {
namespace {

using Console = std::shared_ptr<const ConsoleContext>;

// Console lines that the administrator watches on the hub's own window.
void print_line(const std::string& line) { std::cout << line + "\n" << std::flush; }

std::string capitalised_bool(bool value) { return value ? "True" : "False"; }

// The bodies read without a model: any content type, but it must be a JSON object.
Json parse_object_body(const Request& request) {
  // Deeper bodies would be parsed, but copying them recurses past the stack.
  if (auto at = excess_nesting(request.body))
    throw std::runtime_error("the request body nests more than " + std::to_string(max_json_depth) +
                             " levels at byte " + std::to_string(*at));
  Json body = Json::parse(request.body);
  if (!body.is_object()) throw std::runtime_error("the request body is not a JSON object");
  return body;
}

// A JSON number loses its fraction; a text must spell a whole number (sign and blanks
// around it allowed). Everything else, true and false among it, is refused.
std::int64_t account_number_of(const Json& value) {
  if (auto number = json_whole_number(value)) return *number;
  throw std::runtime_error("account number is not a whole number: " + json_value_text(value));
}

// Absent counts as empty too.
bool is_empty_field(const Json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() || is_empty_json(*it);
}

// Only real days as YYYY-MM-DD are stored, so the text comparison that selects today's
// active accounts means what it says. An empty date is left to the caller.
void check_dates(const Json& start_date, const Json& end_date) {
  for (const Json* date : {&start_date, &end_date}) {
    if (date->is_string() && date->get_ref<const std::string&>().empty()) continue;
    if (!date->is_string() || !is_calendar_date(date->get_ref<const std::string&>()))
      throw HttpError(400, "Dates must be written YYYY-MM-DD");
  }
}

std::shared_ptr<const std::vector<SlaveAccount>> known_accounts(const ConsoleContext& console) {
  auto accounts = console.live.slave_account_db.load();
  return accounts ? accounts : std::make_shared<const std::vector<SlaveAccount>>();
}

Reply route_add_account(const ConsoleContext& console, Call& call) {
  return guarded("Error adding account: ", [&] {
    const Json body = parse_object_body(call.request);
    log_info("Received data from the add account: " + dump_json(body));
    for (const char* key : {"name", "account_number", "start_date", "end_date"})
      if (is_empty_field(body, key))
        throw HttpError(400, "Name, account number, start date, and end date are required");
    check_dates(body["start_date"], body["end_date"]);
    const std::int64_t number = account_number_of(body["account_number"]);
    for (const SlaveAccount& account : *known_accounts(console))
      if (account.account_number == number) throw HttpError(400, "Account number already exists");
    // name is a text column: a name sent as another JSON value is kept as its JSON text.
    const bool added = add_slave_account(console.dir, json_value_text(body["name"]), number,
                                         body["start_date"].get<std::string>(),
                                         body["end_date"].get<std::string>());
    console.live.slave_account_db.publish(get_all_slave_accounts(console.dir, std::nullopt));
    if (!added) throw HttpError(500, "Failed to add account");
    return json_reply(Json{{"message", "Account added successfully"}});
  });
}

Reply route_update_account(const ConsoleContext& console, Call& call) {
  return guarded("Error updating account: ", [&] {
    const std::int64_t id = call.inputs["id"].get<std::int64_t>();
    const Json& item = call.inputs["body"];
    const std::int64_t number = account_number_of(item["account_number"]);
    check_dates(item["start_date"], item["end_date"]);
    for (const SlaveAccount& account : *known_accounts(console))
      if (account.account_number == number && account.id != id)
        throw HttpError(400, "Account number already exists");
    const bool enabled = item["enabled"].get<bool>();
    print_line(item["start_date"].get<std::string>() + " " + item["end_date"].get<std::string>() +
               " " + capitalised_bool(enabled));
    const SlaveAccountChanges changes{item["name"].get<std::string>(), number,
                                      item["start_date"].get<std::string>(),
                                      item["end_date"].get<std::string>(), enabled};
    if (!update_slave_account(console.dir, id, changes))
      throw HttpError(500, "Failed to update account");
    return json_reply(Json{{"message", "Account updated successfully"}});
  });
}

Reply route_delete_account(const ConsoleContext& console, Call& call) {
  return guarded("Error deleting account: ", [&] {
    const std::int64_t id = call.inputs["id"].get<std::int64_t>();
    print_line("Received delete request for account with id: " + std::to_string(id));
    if (!account_delete(console.dir, id)) throw HttpError(500, "Failed to delete account");
    return json_reply(Json{{"success", true}});
  });
}

Reply route_delete_all_accounts(const ConsoleContext& console) {
  return guarded("Error while deleting accounts: ", [&] {
    if (known_accounts(console)->empty()) throw HttpError(404, "No accounts found to delete");
    const DeleteAllOutcome outcome = delete_all_slave_accounts_outcome(console.dir);
    if (!outcome.deleted) throw HttpError(500, "Failed to delete accounts");
    // The rows are gone; a file left uncompacted only keeps its old size and ids.
    if (outcome.compaction_error)
      log_warning("delete_all_slave_accounts: accounts deleted, but the file was not compacted: " +
                  *outcome.compaction_error);
    return json_reply(Json{{"success", true}});
  });
}

// toggleState as sent; absent or null is refused.
Json toggle_state(const Request& request) {
  const Json body = parse_object_body(request);
  auto it = body.find("toggleState");
  if (it == body.end() || it->is_null()) throw HttpError(400, "toggleState is required");
  return *it;
}

// Switches one account or all to `state`: a boolean, or a whole number where any but 0 is
// on. A state that does not convert fails the switch like a failed write, with its line.
bool switch_accounts(const ConsoleContext& console, std::optional<std::int64_t> account_id,
                     const Json& state) {
  const std::optional<std::int64_t> number = json_whole_number_or_bool(state);
  if (!number) {
    log_store_error(set_slave_enabled_log_prefix, not_an_integer_text("enabled", state));
    return false;
  }
  return set_slave_enabled(console.dir, account_id, *number != 0);
}

Reply route_toggle_all_accounts(const ConsoleContext& console, Call& call) {
  return guarded("Error updating accounts: ", [&] {
    if (!switch_accounts(console, std::nullopt, toggle_state(call.request)))
      throw HttpError(500, "Failed to update accounts");
    return json_reply(Json{{"message", "All accounts updated successfully"}, {"success", true}});
  });
}

Reply route_toggle_account(const ConsoleContext& console, Call& call) {
  return guarded("Error toggling account: ", [&] {
    const std::int64_t id = call.inputs["account_id"].get<std::int64_t>();
    const Json state = toggle_state(call.request);
    if (!switch_accounts(console, id, state)) throw HttpError(500, "Failed to update toggle state");
    print_line("Updated toggle state for account " + std::to_string(id) + ": " +
               (state.is_boolean() ? capitalised_bool(state.get<bool>()) : json_value_text(state)));
    return json_reply(Json{{"message", "Toggle state updated successfully"}, {"success", true}});
  });
}

Json account_summary(const SlaveAccount& account) {
  return {{"account_number", account.account_number},
          {"holder_name", account.name},
          {"status", account.enabled ? "Active" : "Inactive"},
          {"id", account.id}};
}

Reply route_get_accounts(const ConsoleContext& console, Call& call) {
  return guarded("", [&] {
    const std::string type = call.inputs["type"].get<std::string>();
    if (type != "total" && type != "active" && type != "inactive")
      throw HttpError(400, "Invalid account type");
    Json summaries = Json::array();
    for (const SlaveAccount& account : *known_accounts(console))
      if (type == "total" || account.enabled == (type == "active"))
        summaries.push_back(account_summary(account));
    const auto count = summaries.size();
    return json_reply(
        Json{{"success", true}, {"accounts", std::move(summaries)}, {"total_count", count}});
  });
}

Route admitted(const ConsoleContext& console, std::string method, std::string path, Handler handler,
               std::vector<InputSpec> inputs = {}) {
  return Route{std::move(method), std::move(path), std::move(handler), std::move(inputs),
               console.admission};
}

}  // namespace

std::vector<Route> account_routes(const ConsoleContext& console) {
  const Console c = std::make_shared<const ConsoleContext>(console);
  const InputSpec path_id{Source::path, "id", InputType::integer};
  return {
      admitted(console, "POST", "/accounts/add",
               [c](Call& call) { return route_add_account(*c, call); }),
      admitted(console, "POST", "/accounts/update/{id}",
               [c](Call& call) { return route_update_account(*c, call); },
               {path_id,
                {Source::body, "id", InputType::integer},
                {Source::body, "name", InputType::text},
                {Source::body, "account_number", InputType::text},
                {Source::body, "start_date", InputType::text},
                {Source::body, "end_date", InputType::text},
                {Source::body, "enabled", InputType::boolean, false, true}}),
      admitted(console, "DELETE", "/accounts/delete-all",
               [c](Call&) { return route_delete_all_accounts(*c); }),
      admitted(console, "DELETE", "/accounts/{id}",
               [c](Call& call) { return route_delete_account(*c, call); }, {path_id}),
      admitted(console, "POST", "/toggle-all-accounts",
               [c](Call& call) { return route_toggle_all_accounts(*c, call); }),
      admitted(console, "POST", "/toggle-account/{account_id}",
               [c](Call& call) { return route_toggle_account(*c, call); },
               {{Source::path, "account_id", InputType::integer}}),
      admitted(console, "GET", "/get_accounts/{type}",
               [c](Call& call) { return route_get_accounts(*c, call); },
               {{Source::path, "type", InputType::text}}),
  };
}

}  // namespace quillet
