#pragma once
// The token check and the admission check that guards the console's routes.
#include <optional>

#include "access/access_context.h"
#include "http/http_types.h"
#include "http/route.h"

namespace quillet {

/// The token check: nullopt when no usable access token is presented (logging "Token has
/// expired" or "JWT Error occurred" where that is why); false when the token's subject is
/// not the stored secret's (or no record can be read); true for the administrator.
std::optional<bool> get_current_user(const Request& request, const AccessContext& context);

/// True when a browser sent the request on behalf of another site: an Origin header
/// naming an origin that is not the hub's own, Sec-Fetch-Site: cross-site, or a Host
/// header naming a site other than the hub (its address, localhost or 127.0.0.1).
bool is_cross_site(const Request& request, const AddressValues& address);

/// Admits a request from the hub's own address (unless cross-site) or with a valid
/// token; otherwise logs "{client_ip} is not allowed to access this API." and throws
/// HttpError 302 "Not allowed" with Location "/".
void validate_request(const Request& request, const AccessContext& context);

/// validate_request bound to `context`, for Route::admission.
AdmissionCheck make_admission(const AccessContext& context);

}  // namespace quillet
