#include "access/admission.h"

#include "access/login_record.h"
#include "access/token.h"
#include "core/log.h"
#include "core/text.h"
#include "http/request_site.h"

namespace quillet {

AccessTokenState access_token_state(const Request& request, const AccessContext& context) {
  std::optional<std::string> token = request.cookie("access_token");
  if (!token) return AccessTokenState::absent;
  const auto now = context.clock();
  VerifiedToken verified = verify_token(*token, context.secret_key, now);
  if (verified.status == TokenStatus::expired) return AccessTokenState::expired;
  if (verified.status == TokenStatus::invalid) return AccessTokenState::invalid;
  if (context.guards->revoked.is_revoked(*token, now)) return AccessTokenState::revoked;
  if (!verified.sub) return AccessTokenState::no_subject;
  std::optional<LoginRecord> record = get_totp_secret_data(context.totp_db);
  return record && record->key && *verified.sub == subject_digest(*record->key)
             ? AccessTokenState::valid
             : AccessTokenState::stale;
}

TokenCheck get_current_user(const Request& request, const AccessContext& context) {
  switch (access_token_state(request, context)) {
    case AccessTokenState::expired:
      log_error("Token has expired");
      return TokenCheck::none;
    case AccessTokenState::invalid:
      log_error("JWT Error occurred");
      return TokenCheck::none;
    case AccessTokenState::revoked:
      log_error("Token has been revoked");
      return TokenCheck::none;
    case AccessTokenState::absent:
    case AccessTokenState::no_subject:
      return TokenCheck::none;
    case AccessTokenState::stale:
      return TokenCheck::other;
    case AccessTokenState::valid:
      return TokenCheck::admin;
  }
  return TokenCheck::none;
}

bool is_cross_site(const Request& request, const AddressValues& address) {
  if (auto site = request.header("sec-fetch-site"); site && iequals(*site, "cross-site"))
    return true;
  // A Host naming a site other than the hub itself means a page whose name was pointed at
  // the hub's address (DNS rebinding): the local browser then sends it as "same-origin".
  std::optional<std::string_view> host = request.header("host");
  if (host && !is_own_host(*host, address)) return true;
  return request.header("origin") && request_site(request, address) != RequestSite::own;
}

void admit_or_redirect(const Request& request, const AccessContext& context) {
  // A page of another site may make the local browser send requests; those count as
  // coming from elsewhere.
  if (request.peer_address == context.address.ip_address &&
      !is_cross_site(request, context.address))
    return;
  if (get_current_user(request, context) == TokenCheck::admin) return;
  log_error(request.peer_address + " is not allowed to access this API.");
  throw HttpError(302, "Not allowed", {{"location", "/"}});
}

AdmissionCheck make_admission(const AccessContext& context) {
  return [context](const Request& request) { admit_or_redirect(request, context); };
}

}  // namespace quillet
