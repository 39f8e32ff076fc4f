#include "access/access_routes.h"

#include <memory>

#include "access/admission.h"
#include "access/token.h"
#include "access/totp_check.h"
#include "core/log.h"

namespace quillet {

namespace {

constexpr const char* access_cookie = "access_token";
constexpr const char* refresh_cookie = "refresh_token";

// No expiry: the browser drops the cookies when it closes. No Secure either: the hub
// speaks plain HTTP, and browsers drop Secure cookies that arrive over it.
void set_cookie(Reply& reply, const char* name, const std::string& value) {
  reply.headers.emplace_back("set-cookie",
                             std::string(name) + "=" + value + "; HttpOnly; Path=/; SameSite=Lax");
}

void delete_cookie(Reply& reply, const char* name) {
  reply.headers.emplace_back("set-cookie", std::string(name) + "=; Max-Age=0; Path=/");
}

void set_token_cookies(Reply& reply, const TokenPair& tokens) {
  set_cookie(reply, access_cookie, tokens.access_token);
  set_cookie(reply, refresh_cookie, tokens.refresh_token);
}

Reply login_failure(int status, const char* message) {
  return json_reply(Json{{"success", false}, {"message", message}}, status);
}

Reply wrong_code(LoginGuards& guards, const LoginThrottle::Attempt& attempt,
                 std::chrono::system_clock::time_point now, const std::string& client) {
  guards.throttle.record_failure(attempt, now);
  log_error("HTTP error in /login: Wrong OTP.");
  log_info("Sign-in refused for " + client + ": wrong code");
  return login_failure(400, "Wrong OTP.");
}

Reply route_login(const AccessContext& context, Call& call) {
  LoginGuards& guards = *context.guards;
  auto now = context.clock();
  const std::optional<LoginThrottle::Attempt> attempt =
      guards.throttle.begin(call.request.peer_address, now);
  const std::string& client = call.request.peer_address;
  if (!attempt) {
    log_info("Sign-in refused for " + client + ": too many attempts");
    return login_failure(429, "Too many attempts. Please wait and try again.");
  }
  try {
    const std::string& submitted = call.text("totp");
    TotpCheck check = check_user_totp_for_login(submitted, context.totp_db, now);
    if (check.outcome != TotpOutcome::match) return wrong_code(guards, *attempt, now, client);
    std::string sub = subject_digest(check.text);
    TokenPair tokens = issue_tokens(sub, login_access_lifetime, context.secret_key, now);
    // Claimed only once the tokens exist, so a failed signing does not use the code up.
    if (!guards.used_codes.claim(sub, check.step)) return wrong_code(guards, *attempt, now, client);
    guards.throttle.record_success(*attempt);
    Reply reply = json_reply(Json{{"token", tokens.access_token},
                                  {"refresh_token", tokens.refresh_token},
                                  {"redirect_url", "/home"}});
    set_token_cookies(reply, tokens);
    return reply;
  } catch (const std::exception& e) {
    log_error(std::string("Unexpected error in /login: ") + e.what());
    return login_failure(500, "An unexpected error occurred. Please try again.");
  }
}

Reply route_refresh_token(const AccessContext& context, Call& call) {
  std::optional<std::string> token = call.request.cookie(refresh_cookie);
  if (!token || token->empty()) throw HttpError(403, "Refresh token not provided");
  auto now = context.clock();
  VerifiedToken verified = verify_token(*token, context.secret_key, now);
  // A refresh token works once: the first use denies it, so a copy taken along the way
  // is worth nothing afterwards.
  if (verified.status != TokenStatus::valid || !verified.sub ||
      !context.guards->revoked.use_once(*token, verified.expires, now))
    throw HttpError(403, "Invalid Authentication Please try after sometime.");
  TokenPair tokens =
      issue_tokens(*verified.sub, refreshed_access_lifetime, context.secret_key, now);
  Reply reply = json_reply(Json{{"message", "Token refreshed"}});
  set_token_cookies(reply, tokens);
  return reply;
}

const ConfirmationText sign_out_question{
    .title = "Sign out of the console?",
    .text =
        "This browser forgets its sign-in. To use the console from another computer again, "
        "you sign in with a new code from your authenticator app.",
    .button = "Sign out"};

// Denies the presented tokens until they expire; ones that do not verify need no entry.
void revoke_presented(const AccessContext& context, const Request& request) {
  auto now = context.clock();
  for (const char* name : {access_cookie, refresh_cookie}) {
    std::optional<std::string> token = request.cookie(name);
    if (!token) continue;
    VerifiedToken verified = verify_token(*token, context.secret_key, now);
    if (verified.status == TokenStatus::valid)
      context.guards->revoked.revoke(*token, verified.expires, now);
  }
}

Reply route_logout(const AccessContext& context, const Request& request) {
  revoke_presented(context, request);
  Reply reply = redirect_reply("/", 302);
  delete_cookie(reply, access_cookie);
  delete_cookie(reply, refresh_cookie);
  return reply;
}

}  // namespace

std::vector<Route> access_routes(const AccessContext& context, ConfirmationPage ask) {
  const auto c = std::make_shared<const AccessContext>(context);
  return {
      Route{.method = "GET",
            .path = "/login",
            .handler = [](Call&) { return redirect_reply("/", 307); },
            .blocking = false},
      Route{.method = "POST",
            .path = "/login",
            .inputs = {body_field("totp", InputType::text)},
            .handler = [c](Call& call) { return route_login(*c, call); }},
      Route{.method = "POST",
            .path = "/refresh-token",
            .handler = [c](Call& call) { return route_refresh_token(*c, call); },
            .blocking = false},
      Route{.method = "GET",
            .path = "/logout",
            .admission = make_admission(context),
            .handler = act_only_from_own_pages(
                context.address, std::move(ask), sign_out_question,
                [c](Call& call) { return route_logout(*c, call.request); })},
      Route{.method = "POST",
            .path = "/logout",
            .admission = make_admission(context),
            .handler = [c](Call& call) { return route_logout(*c, call.request); }},
  };
}

}  // namespace quillet
