#include "console/account_routes.h"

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

std::string capitalised_bool(bool value) { return value ? "True" : "False"; }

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

// name is a text column: a number is stored as its text, as the database itself would; an
// object, list or boolean cannot be stored and fails the add like any value the store
// cannot bind, with the store's line.
std::optional<std::string> name_text(const Json& name) {
  if (name.is_string()) return name.get<std::string>();
  if (name.is_number()) return dump_json(name);
  log_store_error(add_slave_account_log_prefix,
                  std::string("name must be text or a number, not ") + name.type_name());
  return std::nullopt;
}

std::shared_ptr<const std::vector<SlaveAccount>> known_accounts(const ConsoleContext& console) {
  auto accounts = console.live.all_accounts.load();
  return accounts ? accounts : std::make_shared<const std::vector<SlaveAccount>>();
}

Reply route_add_account(const ConsoleContext& console, Call& call) {
  return guarded("Error adding account: ", [&] {
    const Json& body = call.object_body();
    log_info("Received data from the add account: " + dump_json(body));
    for (const char* key : {"name", "account_number", "start_date", "end_date"})
      if (is_empty_field(body, key))
        throw HttpError(400, "Name, account number, start date, and end date are required");
    check_dates(body["start_date"], body["end_date"]);
    const std::int64_t number = account_number_of(body["account_number"]);
    for (const SlaveAccount& account : *known_accounts(console))
      if (account.account_number == number) throw HttpError(400, "Account number already exists");
    const std::optional<std::string> name = name_text(body["name"]);
    const bool added =
        name && add_slave_account(console.dir, *name, number, body["start_date"].get<std::string>(),
                                  body["end_date"].get<std::string>());
    console.live.all_accounts.publish(
        get_all_slave_accounts(console.dir, std::nullopt).value_or(std::vector<SlaveAccount>{}));
    if (!added) throw HttpError(500, "Failed to add account");
    return json_reply(Json{{"message", "Account added successfully"}});
  });
}

Reply route_update_account(const ConsoleContext& console, Call& call) {
  return guarded("Error updating account: ", [&] {
    const std::int64_t id = call.integer("id");
    const std::int64_t number = account_number_of(call.text("account_number"));
    check_dates(call.text("start_date"), call.text("end_date"));
    for (const SlaveAccount& account : *known_accounts(console))
      if (account.account_number == number && account.id != id)
        throw HttpError(400, "Account number already exists");
    const bool enabled = call.flag("enabled");
    log_plain(call.text("start_date") + " " + call.text("end_date") + " " +
              capitalised_bool(enabled));
    const SlaveAccountChanges changes{call.text("name"), number, call.text("start_date"),
                                      call.text("end_date"), enabled};
    if (!update_slave_account(console.dir, id, changes))
      throw HttpError(500, "Failed to update account");
    return json_reply(Json{{"message", "Account updated successfully"}});
  });
}

Reply route_delete_account(const ConsoleContext& console, Call& call) {
  return guarded("Error deleting account: ", [&] {
    const std::int64_t id = call.integer("id");
    log_plain("Received delete request for account with id: " + std::to_string(id));
    if (!delete_slave_account(console.dir, id)) throw HttpError(500, "Failed to delete account");
    return json_reply(Json{{"success", true}});
  });
}

Reply route_delete_all_accounts(const ConsoleContext& console) {
  return guarded("Error while deleting accounts: ", [&] {
    if (known_accounts(console)->empty()) throw HttpError(404, "No accounts found to delete");
    // An uncompacted file still has every row gone: that counts as done (the store logs it).
    if (delete_all_slave_accounts(console.dir) == DeleteAllResult::failed)
      throw HttpError(500, "Failed to delete accounts");
    return json_reply(Json{{"success", true}});
  });
}

// toggleState as sent; absent or null is refused.
Json toggle_state(const Json& body) {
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
    if (!switch_accounts(console, std::nullopt, toggle_state(call.object_body())))
      throw HttpError(500, "Failed to update accounts");
    return json_reply(Json{{"message", "All accounts updated successfully"}, {"success", true}});
  });
}

Reply route_toggle_account(const ConsoleContext& console, Call& call) {
  return guarded("Error toggling account: ", [&] {
    const std::int64_t id = call.integer("account_id");
    const Json state = toggle_state(call.object_body());
    if (!switch_accounts(console, id, state)) throw HttpError(500, "Failed to update toggle state");
    log_plain("Updated toggle state for account " + std::to_string(id) + ": " +
              (state.is_boolean() ? capitalised_bool(state.get<bool>()) : json_value_text(state)));
    return json_reply(Json{{"message", "Toggle state updated successfully"}, {"success", true}});
  });
}

Json account_summary(const SlaveAccount& account) {
  return {{"account_number", optional_json(account.account_number)},
          {"holder_name", optional_json(account.name)},
          {"status", account.enabled ? "Active" : "Inactive"},
          {"id", account.id}};
}

Reply route_get_accounts(const ConsoleContext& console, Call& call) {
  return guarded("", [&] {
    const std::string& type = call.text("type");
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

}  // namespace

std::vector<Route> account_routes(const ConsoleContext& console) {
  const Console c = std::make_shared<const ConsoleContext>(console);
  return {
      Route{.method = "POST",
            .path = "/accounts/add",
            .inputs = {json_object_body()},
            .admission = console.admission,
            .handler = [c](Call& call) { return route_add_account(*c, call); }},
      Route{.method = "POST",
            .path = "/accounts/update/{id}",
            .inputs = {path_param("id", InputType::integer),
                       body_field("id", InputType::integer).checked_only(),
                       body_field("name", InputType::text),
                       body_field("account_number", InputType::text),
                       body_field("start_date", InputType::text),
                       body_field("end_date", InputType::text),
                       body_field("enabled", InputType::boolean).or_default(true)},
            .admission = console.admission,
            .handler = [c](Call& call) { return route_update_account(*c, call); }},
      Route{.method = "DELETE",
            .path = "/accounts/delete-all",
            .admission = console.admission,
            .handler = [c](Call&) { return route_delete_all_accounts(*c); }},
      Route{.method = "DELETE",
            .path = "/accounts/{id}",
            .inputs = {path_param("id", InputType::integer)},
            .admission = console.admission,
            .handler = [c](Call& call) { return route_delete_account(*c, call); }},
      Route{.method = "POST",
            .path = "/toggle-all-accounts",
            .inputs = {json_object_body()},
            .admission = console.admission,
            .handler = [c](Call& call) { return route_toggle_all_accounts(*c, call); }},
      Route{.method = "POST",
            .path = "/toggle-account/{account_id}",
            .inputs = {path_param("account_id", InputType::integer), json_object_body()},
            .admission = console.admission,
            .handler = [c](Call& call) { return route_toggle_account(*c, call); }},
      Route{.method = "GET",
            .path = "/get_accounts/{type}",
            .inputs = {path_param("type", InputType::text)},
            .admission = console.admission,
            .handler = [c](Call& call) { return route_get_accounts(*c, call); }},
  };
}

}  // namespace quillet
