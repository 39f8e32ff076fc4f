#pragma once
// The three plain-text endpoints the Expert Advisors call. No admission check: what a
// caller may do follows from the stored data alone.
#include <vector>

#include "http/route.h"
#include "store/data_dir.h"
#include "store/live_state.h"
#include "terminal/connection_status.h"

namespace quillet {

/// GET /api-slave-account, GET /api-master-orders and POST /api-add-orders, reading
/// `live` (which must outlive the routes) and the open-trade store under `dir`; `clock`
/// times the pauses after wrong sender passwords. Each receiver's and sender's reply is
/// recorded in `status` (which must outlive the routes too); null records nothing, for
/// measuring what the recording costs.
std::vector<Route> terminal_routes(const LiveState& live, const DataDir& dir, Clock clock,
                                   ConnectionStatus* status);

}  // namespace quillet
