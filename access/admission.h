#pragma once
// The token check and the admission check that guards the console's routes.
#include "access/access_context.h"
#include "http/http_types.h"
#include "http/route.h"

namespace quillet {

/// What the access token of a request shows.
enum class TokenCheck {
  none,   // no usable access token (missing, expired, badly signed or without a subject)
  other,  // a valid token whose subject is not the stored secret's, or no record to compare
  admin,  // the administrator's token
};

/// What the access_token cookie of a request amounts to, found without writing a line.
enum class AccessTokenState {
  absent,      // no access_token cookie
  expired,     // its exp has passed
  invalid,     // malformed, wrongly signed or of another algorithm
  no_subject,  // verified but without sub
  revoked,     // handed in at sign-out, or a refresh token already used
  stale,       // sub is not the stored secret's (renewed since), or no record can be read
  valid,       // the administrator
};
AccessTokenState access_token_state(const Request& request, const AccessContext& context);

/// The token check. An expired token logs "Token has expired", a revoked one "Token has
/// been revoked", any other unusable one "JWT Error occurred"; all give TokenCheck::none.
TokenCheck get_current_user(const Request& request, const AccessContext& context);

/// True when a browser sent the request on behalf of another site: an Origin header
/// naming an origin that is not the hub's own, Sec-Fetch-Site: cross-site, or a Host
/// header naming a site other than the hub (its address, localhost or 127.0.0.1).
bool is_cross_site(const Request& request, const AddressValues& address);

/// Admits a request from the hub's own address (unless cross-site) or with a valid
/// token; otherwise logs "{client_ip} is not allowed to access this API." and throws
/// HttpError 302 "Not allowed" with Location "/".
void admit_or_redirect(const Request& request, const AccessContext& context);

/// admit_or_redirect bound to `context`, for Route::admission.
AdmissionCheck make_admission(const AccessContext& context);

}  // namespace quillet
