#pragma once
// The JSON endpoints behind the account pages: add, change, delete one or all, switch all
// or one on or off, and the filtered summary list.
#include <vector>

#include "console/console_context.h"
#include "http/route.h"

namespace quillet {

/// POST /accounts/add, POST /accounts/update/{id}, DELETE /accounts/delete-all (matched
/// before DELETE /accounts/{id}), DELETE /accounts/{id}, POST /toggle-all-accounts,
/// POST /toggle-account/{account_id} and GET /get_accounts/{type}, each carrying
/// console.admission.
std::vector<Route> account_routes(const ConsoleContext& console);

}  // namespace quillet
