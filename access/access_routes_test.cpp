#include "access/access_routes.h"

#include <algorithm>
#include <thread>

#include "access/access_test_support.h"
#include "access/admission.h"
#include "access/token.h"
#include "access/totp_code.h"
#include "core/log.h"

namespace quillet::testing {
namespace {

const char* const too_many =
    R"({"success":false,"message":"Too many attempts. Please wait and try again."})";
const char* const wrong_otp = R"({"success":false,"message":"Wrong OTP."})";

std::vector<std::string> cookies_of(const Reply& reply) {
  std::vector<std::string> cookies;
  for (const auto& [name, value] : reply.headers)
    if (name == "set-cookie") cookies.push_back(value);
  return cookies;
}

class AccessRoutesTest : public AccessTest {
 protected:
  AccessRoutesTest() { store_secret(known_secret); }

  const Route& route(const std::string& method, const std::string& path) {
    for (const Route& r : routes)
      if (r.method == method && r.path == path) return r;
    throw std::runtime_error("no route " + method + " " + path);
  }

  // Runs the route as the pipeline does: admission first, then the handler.
  Reply call(const std::string& method, const std::string& path, Request request,
             InputValues inputs = {}) {
    request.method = method;
    request.path = request.target = path;
    const Route& r = route(method, path);
    if (r.admission) r.admission(request);
    Call c(request, std::move(inputs));
    return r.handler(c);
  }

  Reply login(const std::string& code, const std::string& peer = "10.1.1.1") {
    Request request;
    request.peer_address = peer;
    return call("POST", "/login", request, {{"totp", code}});
  }

  std::string current_code() { return *get_current_totp(stored_key(), *now); }
  std::string wrong_code() { return current_code() == "123456" ? "654321" : "123456"; }

  Request with_cookies(const std::string& cookies, const std::string& peer = "10.1.1.1") {
    Request request;
    request.peer_address = peer;
    request.headers = {{"cookie", cookies}};
    return request;
  }

  bool admin_with(const std::string& access_token) {
    return get_current_user(with_cookies("access_token=" + access_token), context) ==
           TokenCheck::admin;
  }

  std::vector<Route> routes = access_routes(context, asking_page);
};

TEST_F(AccessRoutesTest, LoginRepliesTokensInOrderAndSetsPlainCookies) {
  Reply reply = login(current_code());
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/json");
  Json body = Json::parse(reply.body);
  ASSERT_EQ(body.size(), 3u);
  auto it = body.begin();
  EXPECT_EQ((it++).key(), "token");
  EXPECT_EQ((it++).key(), "refresh_token");
  EXPECT_EQ(it.key(), "redirect_url");
  EXPECT_EQ(body["redirect_url"], "/home");
  std::string access = body["token"], refresh = body["refresh_token"];
  EXPECT_EQ(
      cookies_of(reply),
      (std::vector<std::string>{"access_token=" + access + "; HttpOnly; Path=/; SameSite=Lax",
                                "refresh_token=" + refresh + "; HttpOnly; Path=/; SameSite=Lax"}));
  EXPECT_EQ(reply.body.find(known_secret), std::string::npos);
  EXPECT_TRUE(admin_with(access));
}

TEST_F(AccessRoutesTest, LoginTokensLiveFourHoursAndSevenDays) {
  Json body = Json::parse(login(current_code()).body);
  auto issued = *now;
  auto status_at = [&](const std::string& token, system_clock::time_point t) {
    return verify_token(token, std::string(test_key), t).status;
  };
  EXPECT_EQ(status_at(body["token"], issued + 3h + 59min), TokenStatus::valid);
  EXPECT_EQ(status_at(body["token"], issued + 4h + 1min), TokenStatus::expired);
  EXPECT_EQ(status_at(body["refresh_token"], issued + 24h * 7 - 1min), TokenStatus::valid);
  EXPECT_EQ(status_at(body["refresh_token"], issued + 24h * 7 + 1min), TokenStatus::expired);
}

TEST_F(AccessRoutesTest, EveryKindOfWrongCodeIs400WithoutCookie) {
  std::string wrong = wrong_code();
  std::string previous_step = *get_current_totp(known_secret, *now - 30s);
  for (const std::string& code : {wrong, previous_step, std::string("abcdef"), std::string("")}) {
    LogCapture log;
    Reply reply = login(code);
    EXPECT_EQ(reply.status, 400) << code;
    EXPECT_EQ(reply.body, wrong_otp);
    EXPECT_TRUE(cookies_of(reply).empty());
    EXPECT_EQ(log.lines(LogLevel::info),
              (std::vector<std::string>{"ERROR:root:HTTP error in /login: Wrong OTP.",
                                        "INFO:root:Sign-in refused for 10.1.1.1: wrong code"}));
  }
  Database(db).execute("DELETE FROM login_data");
  LogCapture log;
  EXPECT_EQ(login("123456", "10.9.9.9").body, wrong_otp);  // no record
}

TEST_F(AccessRoutesTest, CodeWorksOnlyOncePerStep) {
  std::string code = current_code();
  EXPECT_EQ(login(code).status, 200);
  LogCapture log;
  EXPECT_EQ(login(code, "10.2.2.2").body, wrong_otp);
  EXPECT_TRUE(log.contains("ERROR:root:HTTP error in /login: Wrong OTP."));
  *now += 30s;
  EXPECT_EQ(login(current_code()).status, 200);
}

TEST_F(AccessRoutesTest, ConcurrentLoginsWithOneCodeSucceedOnce) {
  std::string code = current_code();
  std::vector<int> statuses(8);
  LogCapture log;
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < statuses.size(); ++i)
      threads.emplace_back(
          [&, i] { statuses[i] = login(code, "10.5.0." + std::to_string(i)).status; });
  }
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 7);
}

TEST_F(AccessRoutesTest, NoSecretKeyGivesTheUnexpectedErrorAndLeavesTheCodeUnused) {
  AccessContext keyless = context;
  keyless.secret_key.reset();
  routes = access_routes(keyless, asking_page);
  LogCapture log;
  Reply reply = login(current_code());
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body,
            R"({"success":false,"message":"An unexpected error occurred. Please try again."})");
  EXPECT_TRUE(cookies_of(reply).empty());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "ERROR:root:Unexpected error in /login: SECRET_KEY is not configured"});
  routes = access_routes(context, asking_page);
  EXPECT_EQ(login(current_code()).status, 200);
}

TEST_F(AccessRoutesTest, FiveWrongCodesPauseOneAddressForFiveMinutes) {
  LogCapture log;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login(wrong_code()).status, 400);
  EXPECT_EQ(log.count_prefix("WARNING:root:"), 1u);
  Reply paused = login(current_code());
  EXPECT_EQ(paused.status, 429);
  EXPECT_EQ(log.lines(LogLevel::info).back(),
            "INFO:root:Sign-in refused for 10.1.1.1: too many attempts");
  EXPECT_EQ(paused.body, too_many);
  EXPECT_TRUE(cookies_of(paused).empty());
  EXPECT_EQ(login(current_code(), "10.2.2.2").status, 200);  // other addresses go on
  *now += 4min;
  EXPECT_EQ(login(current_code()).status, 429);
  *now += 1min;
  EXPECT_EQ(login(current_code()).status, 200);
  EXPECT_EQ(log.count_prefix("WARNING:root:"), 1u);
}

TEST_F(AccessRoutesTest, SuccessClearsTheAddressCount) {
  LogCapture log;
  for (int i = 0; i < 4; ++i) login(wrong_code());
  EXPECT_EQ(login(current_code()).status, 200);
  for (int i = 0; i < 4; ++i) login(wrong_code());
  *now += 30s;
  EXPECT_EQ(login(current_code()).status, 200);
}

TEST_F(AccessRoutesTest, WrongCodesSpreadOverAddressesPauseEveryoneButOneTryAMinute) {
  LogCapture log;
  for (int i = 0; i < 30; ++i) login(wrong_code(), "10.3.0." + std::to_string(i));
  EXPECT_EQ(log.count_prefix("WARNING:root:"), 1u);
  // An address that failed goes on waiting; the others may try once a minute, so the
  // attackers cannot keep the administrator out.
  EXPECT_EQ(login(current_code(), "10.3.0.7").body, too_many);
  EXPECT_EQ(login(wrong_code(), "10.6.6.6").status, 400);
  EXPECT_EQ(login(current_code(), "10.6.6.6").body, too_many);
  EXPECT_EQ(login(current_code(), "10.4.4.4").status, 200);
  *now += 30s;
  EXPECT_EQ(login(current_code(), "10.6.6.6").body, too_many);
  EXPECT_EQ(login(current_code(), "10.3.0.7").body, too_many);
  *now += 30s;  // the overall pause is over
  EXPECT_EQ(login(current_code(), "10.3.0.7").status, 200);
  EXPECT_EQ(log.count_prefix("WARNING:root:"), 1u);
}

TEST_F(AccessRoutesTest, WhileEveryoneIsPausedAnAddressTriesOnceAMinute) {
  LogCapture log;
  for (int i = 0; i < 30; ++i) login(wrong_code(), "10.3.0." + std::to_string(i));
  for (int minute = 0; minute < 3; ++minute) {
    EXPECT_EQ(login(wrong_code(), "10.6.6.6").status, 400) << minute;
    EXPECT_EQ(login(wrong_code(), "10.6.6.6").body, too_many) << minute;
    *now += 1min;
    // The overall pause is kept up by other addresses meanwhile.
    for (int i = 0; i < 30; ++i)
      login(wrong_code(), "10.7." + std::to_string(minute) + "." + std::to_string(i));
  }
}

TEST_F(AccessRoutesTest, RefreshWorksWithTheRefreshCookieAlone) {
  Json body = Json::parse(login(current_code()).body);
  *now += 1h;
  Reply reply = call("POST", "/refresh-token",
                     with_cookies("refresh_token=" + body["refresh_token"].get<std::string>()));
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"message":"Token refreshed"})");
  std::vector<std::string> cookies = cookies_of(reply);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_TRUE(cookies[0].starts_with("access_token=")) << cookies[0];
  EXPECT_TRUE(cookies[1].starts_with("refresh_token=")) << cookies[1];
  for (const std::string& cookie : cookies)
    EXPECT_TRUE(cookie.ends_with("; HttpOnly; Path=/; SameSite=Lax")) << cookie;
  std::string access = cookies[0].substr(13, cookies[0].find(';') - 13);
  *now += 4h + 30min;
  EXPECT_TRUE(admin_with(access));
  *now += 31min;
  LogCapture log;
  EXPECT_FALSE(admin_with(access));
}

TEST_F(AccessRoutesTest, RefreshRefusals) {
  std::string expired = sign_token(subject_digest(known_secret), *now - 1s, test_key);
  std::string foreign = sign_token(subject_digest(known_secret), *now + 1h, std::string("x"));
  struct Case {
    std::string cookies;
    const char* detail;
  } cases[] = {
      {"", "Refresh token not provided"},
      {"access_token=abc", "Refresh token not provided"},
      {"refresh_token=", "Refresh token not provided"},
      {"refresh_token=junk", "Invalid Authentication Please try after sometime."},
      {"refresh_token=" + expired, "Invalid Authentication Please try after sometime."},
      {"refresh_token=" + foreign, "Invalid Authentication Please try after sometime."},
  };
  for (const Case& c : cases) {
    LogCapture log;
    try {
      call("POST", "/refresh-token", with_cookies(c.cookies));
      ADD_FAILURE() << "no refusal for " << c.cookies;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status, 403) << c.cookies;
      EXPECT_EQ(e.detail, c.detail) << c.cookies;
    }
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(AccessRoutesTest, RenewalTurnsOldTokensAndTheirRefreshesFalse) {
  Json body = Json::parse(login(current_code()).body);
  ASSERT_TRUE(change_totp_data(db));
  EXPECT_FALSE(admin_with(body["token"]));
  Reply refreshed = call("POST", "/refresh-token",
                         with_cookies("refresh_token=" + body["refresh_token"].get<std::string>()));
  ASSERT_EQ(refreshed.status, 200);
  std::string cookie = cookies_of(refreshed)[0];
  EXPECT_FALSE(admin_with(cookie.substr(13, cookie.find(';') - 13)));
}

TEST_F(AccessRoutesTest, LogoutDeletesBothCookiesOfAnAdmittedClient) {
  Request from_own_page = with_cookies("access_token=a; refresh_token=b", own_address);
  from_own_page.headers.emplace_back("referer", "http://192.168.5.20/accounts");
  for (const char* method : {"GET", "POST"}) {
    Reply reply = call(method, "/logout", from_own_page);
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.headers.front(), (std::pair<std::string, std::string>{"location", "/"}));
    EXPECT_EQ(cookies_of(reply), (std::vector<std::string>{"access_token=; Max-Age=0; Path=/",
                                                           "refresh_token=; Max-Age=0; Path=/"}));
  }
}

// A link or an image on any site once signed the administrator out; now it gets a page
// whose button posts, which only the hub's own pages can do (the pipeline checks Origin).
TEST_F(AccessRoutesTest, LogoutLinkedFromElsewhereAsksFirst) {
  for (const char* referer : {"", "http://evil.example/", "http://192.168.5.20:8080/"}) {
    Request request = with_cookies("access_token=a; refresh_token=b", own_address);
    if (*referer) request.headers.emplace_back("referer", referer);
    Reply reply = call("GET", "/logout", request);
    EXPECT_EQ(reply.status, 200) << referer;
    EXPECT_EQ(reply.body, "ask: Sign out of the console? [Sign out] -> POST /logout");
    EXPECT_TRUE(cookies_of(reply).empty()) << referer;
  }
}

TEST_F(AccessRoutesTest, LogoutRefusesOthersAndLeavesTheirCookies) {
  LogCapture log;
  try {
    call("GET", "/logout", with_cookies("access_token=a; refresh_token=b"));
    ADD_FAILURE() << "logout ran for a refused client";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 302);
    EXPECT_EQ(e.headers, (HeaderList{{"location", "/"}}));
  }
  EXPECT_TRUE(log.contains("ERROR:root:10.1.1.1 is not allowed to access this API."));
}

TEST_F(AccessRoutesTest, GetLoginRedirectsHome) {
  Reply reply = call("GET", "/login", Request{});
  EXPECT_EQ(reply.status, 307);
  EXPECT_EQ(reply.headers, (HeaderList{{"location", "/"}}));
  EXPECT_EQ(reply.body, "");
}

TEST_F(AccessRoutesTest, DeclaresTheLoginBodyAndTheLogoutAdmission) {
  const Route& post_login = route("POST", "/login");
  ASSERT_EQ(post_login.inputs.size(), 1u);
  EXPECT_EQ(post_login.inputs[0].source, Source::body);
  EXPECT_EQ(post_login.inputs[0].name, "totp");
  EXPECT_EQ(post_login.inputs[0].type, InputType::text);
  EXPECT_FALSE(post_login.admission);
  EXPECT_FALSE(route("POST", "/refresh-token").admission);
  EXPECT_TRUE(route("GET", "/logout").admission);
  EXPECT_TRUE(route("POST", "/logout").admission);
}

}  // namespace
}  // namespace quillet::testing
