#include "console/master_routes.h"

#include <memory>

#include "console/json_values.h"
#include "core/text.h"
#include "store/database.h"
#include "store/master_store.h"

namespace quillet {
namespace {

// A fresh read of the master, published at once so the terminal endpoints see it before
// the reply leaves. A failed read counts as no master stored, as in the refresh loop.
StoredMaster refresh_master(const ConsoleContext& console) {
  StoredMaster master = get_master_details(console.dir).value_or(StoredMaster{});
  console.live.master_account.publish(master);
  return master;
}

Reply route_add_master_account(const ConsoleContext& console, Call& call) {
  return guarded("An error occurred: ", [&] {
    const std::string& account_number = call.text("account_number");
    if (!is_ascii_digits(account_number))
      throw HttpError(400, "Account number must contain only digits");
    // The same blanks the sender's password is compared without.
    if (trim(call.text("password"), ascii_whitespace).empty())
      throw HttpError(400,
                      "Enter a hub password for the sender EA: without one, any computer on your "
                      "network could send trades to copy.");
    // Only digits, so a number beyond 64 bits is the one thing that can still not convert.
    const std::optional<std::int64_t> number = parse_whole_number(account_number);
    if (!number)
      log_store_error(add_master_account_log_prefix,
                      not_an_integer_text("account_number", account_number));
    const bool saved = number && add_master_account(console.dir, call.text("name"), *number,
                                                    call.text("password"));
    const StoredMaster stored = refresh_master(console);
    if (!saved) throw HttpError(500, "Failed to add master account");
    return json_reply(Json{{"success", true},
                           {"message", "Master account saved successfully"},
                           {"data", stored ? to_json(*stored) : Json::object()}});
  });
}

// What the console's form edits; any other stored column stays out of this reply.
Json the_three_keys(const MasterAccount& master) {
  return Json{{"name", optional_json(master.name)},
              {"account_number", optional_json(master.account_number)},
              {"password", optional_json(master.password)}};
}

Reply route_get_master_account(const ConsoleContext& console) {
  return guarded("An error occurred: ", [&] {
    const StoredMaster stored = refresh_master(console);
    return json_reply(Json{{"success", true},
                           {"master_account", stored ? the_three_keys(*stored) : Json(nullptr)}});
  });
}

Reply route_apikey_data(const ConsoleContext& console) {
  return guarded("", [&] {
    return json_reply(Json{{"api_key", console.config.address.url},
                           {"api_key2", console.config.address.url_without_port}});
  });
}

}  // namespace

std::vector<Route> master_routes(const ConsoleContext& console) {
  const auto c = std::make_shared<const ConsoleContext>(console);
  return {
      Route{.method = "POST",
            .path = "/master-account/add",
            .inputs = {body_field("name", InputType::text),
                       body_field("account_number", InputType::text),
                       body_field("password", InputType::text)},
            .admission = console.admission,
            .handler = [c](Call& call) { return route_add_master_account(*c, call); }},
      Route{.method = "GET",
            .path = "/master-account/get",
            .admission = console.admission,
            .handler = [c](Call&) { return route_get_master_account(*c); }},
      Route{.method = "GET",
            .path = "/apikey/data",
            .admission = console.admission,
            .handler = [c](Call&) { return route_apikey_data(*c); }},
  };
}

}  // namespace quillet
