#include "console/connection_routes.h"

#include <memory>

#include "console/connection_report.h"
#include "store/kolkata_date.h"

namespace quillet {
namespace {

Reply route_connection_status(const ConsoleContext& console) {
  return guarded("Error reading the connection status: ", [&] {
    const auto accounts = console.live.all_accounts.load();
    const auto master = console.live.master_account.load();
    return json_reply(
        connection_report(console.status, accounts ? *accounts : std::vector<SlaveAccount>{},
                          master ? *master : StoredMaster{}, kolkata_date(console.status.now())));
  });
}

}  // namespace

std::vector<Route> connection_routes(const ConsoleContext& console) {
  const auto c = std::make_shared<const ConsoleContext>(console);
  return {
      Route{.method = "GET",
            .path = "/connection-status",
            .admission = console.admission,
            .handler = [c](Call&) { return route_connection_status(*c); }},
  };
}

}  // namespace quillet
