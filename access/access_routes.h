#pragma once
// The administrator's login, token refresh and logout endpoints.
#include <vector>

#include "access/access_context.h"
#include "http/route.h"

namespace quillet {

/// GET and POST /login, POST /refresh-token and GET /logout (the last behind admission).
std::vector<Route> access_routes(const AccessContext& context);

}  // namespace quillet
