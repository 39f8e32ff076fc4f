#pragma once
// The three plain-text endpoints the Expert Advisors call. No admission check: what a
// caller may do follows from the stored data alone.
#include <vector>

#include "http/route.h"
#include "store/data_dir.h"
#include "store/live_state.h"

namespace quillet {

/// GET /api-slave-account, GET /api-master-orders and POST /api-add-orders, reading
/// `live` (which must outlive the routes) and the open-trade store under `dir`.
std::vector<Route> terminal_routes(const LiveState& live, const DataDir& dir);

}  // namespace quillet
