#pragma once
// The JSON endpoints for the master account and the server's own addresses.
#include <vector>

#include "console/console_context.h"
#include "http/route.h"

namespace quillet {

/// POST /master-account/add, GET /master-account/get and GET /apikey/data, each carrying
/// console.admission. Both master endpoints publish a fresh read into master_account.
std::vector<Route> master_routes(const ConsoleContext& console);

}  // namespace quillet
