#pragma once
// What the top bar and the navigation of a page say about the browser that asked: signed in,
// admitted as the hub's own computer, holding a sign-in that no longer counts, or neither.
#include "access/access_context.h"
#include "core/json.h"
#include "http/http_types.h"

namespace quillet {

/// {"admitted", "signed_in", "own_computer", "ended", "can_sign_out"}, all booleans:
/// admitted when the console's pages would open for this request; ended when it carries an
/// access token that no longer admits (expired, renewed secret, malformed); can_sign_out
/// when /logout would admit it and there is a token to delete. Writes no log line.
Json page_session(const Request& request, const AccessContext& access);

}  // namespace quillet
