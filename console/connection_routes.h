#pragma once
// The JSON endpoint behind the connection status on the dashboard and the accounts page.
#include <vector>

#include "console/console_context.h"
#include "http/route.h"

namespace quillet {

/// GET /connection-status (admission): the report of connection_report for the accounts
/// in the all_accounts snapshot, explained against today's validity day. Memory only:
/// no store is read.
std::vector<Route> connection_routes(const ConsoleContext& console);

}  // namespace quillet
