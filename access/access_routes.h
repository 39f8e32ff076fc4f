#pragma once
// The administrator's login, token refresh and logout endpoints.
#include <vector>

#include "access/access_context.h"
#include "access/own_page_action.h"
#include "http/route.h"

namespace quillet {

/// GET and POST /login, POST /refresh-token, and GET and POST /logout behind admission. A
/// GET /logout that no page of the hub's own sent gets `ask`'s page instead.
std::vector<Route> access_routes(const AccessContext& context, ConfirmationPage ask);

}  // namespace quillet
