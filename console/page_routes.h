#pragma once
// The console's HTML pages.
#include <vector>

#include "console/console_context.h"
#include "http/route.h"

namespace quillet {

/// GET /, /home, /accounts, /add_account, /master-account, /master-account-order,
/// /create_totp, /change_totp, /apikey, /contact, /app_log and /error, and POST
/// /change_totp. All but / and /contact carry console.admission; each answers its failures
/// as its page prescribes. GET /change_totp renews the secret only when one of the hub's
/// own pages asked; otherwise it shows confirm_action.html, whose button posts.
std::vector<Route> console_page_routes(const ConsoleContext& console);

}  // namespace quillet
