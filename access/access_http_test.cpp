// The access routes and the admission check through the real pipeline and server.
#include <algorithm>
#include <thread>

#include "access/access_routes.h"
#include "access/access_test_support.h"
#include "access/admission.h"
#include "access/totp_code.h"
#include "core/log.h"
#include "http/pipeline.h"
#include "tests/support/http_client.h"
#include "tests/support/test_server.h"

namespace quillet::testing {
namespace {

const AddressValues own_at_loopback{"127.0.0.1", "http://127.0.0.1:80", "http://127.0.0.1"};

class AccessHttpTest : public AccessTest {
 protected:
  explicit AccessHttpTest(ServerOptions options = TestServer::test_options())
      : pipeline(make_static_dir(), own_at_loopback) {
    store_secret(known_secret);
    context.address = own_at_loopback;
    pipeline.add_routes(access_routes(context, asking_page));
    pipeline.add_routes({Route{.method = "GET",
                               .path = "/home",
                               .admission = make_admission(context),
                               .handler = [](Call&) { return text_reply("home"); }}});
    server = std::make_unique<TestServer>(pipeline, Lifespan{}, options);
  }

  std::filesystem::path make_static_dir() {
    std::filesystem::create_directories(dir.path() / "static");
    return dir.path() / "static";
  }

  HttpResult post_login(const std::string& body, const std::string& source = "") {
    return send(
        {"POST", server->url("/login"), body, {"Content-Type: application/json"}, source, false});
  }

  HttpResult post_refresh(const std::string& cookies) {
    return send({"POST", server->url("/refresh-token"), "", {cookies}, "127.0.0.2", false});
  }

  HttpResult get(const std::string& path, std::vector<std::string> headers = {},
                 const std::string& source = "127.0.0.1") {
    return send({"GET", server->url(path), "", std::move(headers), source, false});
  }

  std::string code() { return *get_current_totp(known_secret, *now); }

  Pipeline pipeline;
  std::unique_ptr<TestServer> server;
};

TEST_F(AccessHttpTest, LoginCookieAdmitsAnotherMachine) {
  HttpResult login = post_login(R"({"totp": ")" + code() + R"("})");
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_TRUE(login.body.starts_with(R"({"token":")")) << login.body;
  EXPECT_NE(login.body.find(R"(","refresh_token":")"), std::string::npos);
  EXPECT_TRUE(login.body.ends_with(R"(","redirect_url":"/home"})"));
  std::vector<std::string> cookies = login.all("set-cookie");
  ASSERT_EQ(cookies.size(), 2u);
  std::string access_pair = cookies[0].substr(0, cookies[0].find(';'));
  EXPECT_EQ(cookies[0], access_pair + "; HttpOnly; Path=/; SameSite=Lax");
  LogCapture log;
  EXPECT_EQ(get("/home", {"Cookie: " + access_pair}, "127.0.0.2").body, "home");
  HttpResult refused = get("/home", {}, "127.0.0.2");
  EXPECT_EQ(refused.status, 302);
  EXPECT_EQ(refused.header("location"), "/");
  EXPECT_EQ(refused.body, R"({"message":"Not allowed"})");
  EXPECT_TRUE(log.contains("ERROR:root:127.0.0.2 is not allowed to access this API."));
}

TEST_F(AccessHttpTest, LoginBodyFailures) {
  LogCapture log;
  EXPECT_EQ(post_login(R"({"totp": 123456})").status, 422);
  EXPECT_EQ(post_login("").status, 422);
  HttpResult wrong = post_login(R"({"totp": "abc"})");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body, R"({"success":false,"message":"Wrong OTP."})");
  EXPECT_FALSE(wrong.has("set-cookie"));
}

TEST_F(AccessHttpTest, OwnAddressIsAdmittedUnlessTheRequestIsCrossSite) {
  std::string own_origin = "Origin: http://127.0.0.1:" + std::to_string(server->port());
  LogCapture log;
  EXPECT_EQ(get("/home").body, "home");
  EXPECT_EQ(get("/home", {own_origin}).body, "home");
  EXPECT_EQ(get("/home", {"Origin: http://evil.example"}).status, 302);
  EXPECT_EQ(get("/home", {"Sec-Fetch-Site: cross-site"}).status, 302);
}

TEST_F(AccessHttpTest, LogoutAndGetLogin) {
  HttpResult logout =
      get("/logout", {"Cookie: access_token=a; refresh_token=b", "Referer: http://127.0.0.1/home"});
  EXPECT_EQ(logout.status, 302);
  EXPECT_EQ(logout.header("location"), "/");
  EXPECT_EQ(logout.all("set-cookie"),
            (std::vector<std::string>{"access_token=; Max-Age=0; Path=/",
                                      "refresh_token=; Max-Age=0; Path=/"}));
  HttpResult login_page = get("/login");
  EXPECT_EQ(login_page.status, 307);
  EXPECT_EQ(login_page.header("location"), "/");
}

// The "name=value" pairs of a reply's Set-Cookie lines, for sending them back.
std::string cookie_header(const HttpResult& reply) {
  std::string pairs;
  for (const std::string& cookie : reply.all("set-cookie"))
    pairs += (pairs.empty() ? "" : "; ") + cookie.substr(0, cookie.find(';'));
  return "Cookie: " + pairs;
}

TEST_F(AccessHttpTest, LogoutRevokesThePresentedTokens) {
  HttpResult login = post_login(R"({"totp": ")" + code() + R"("})", "127.0.0.2");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string cookies = cookie_header(login);
  EXPECT_EQ(get("/home", {cookies}, "127.0.0.2").body, "home");
  EXPECT_EQ(get("/logout", {cookies, "Referer: http://127.0.0.1/home"}, "127.0.0.2").status, 302);
  LogCapture log;
  HttpResult after = get("/home", {cookies}, "127.0.0.2");
  EXPECT_EQ(after.status, 302);
  EXPECT_EQ(after.body, R"({"message":"Not allowed"})");
  EXPECT_TRUE(log.contains("ERROR:root:Token has been revoked"));
  HttpResult refresh = post_refresh(cookies);
  EXPECT_EQ(refresh.status, 403);
  EXPECT_EQ(refresh.body, R"({"message":"Invalid Authentication Please try after sometime."})");
}

TEST_F(AccessHttpTest, RefreshTokenWorksOnceAndItsSuccessorTakesOver) {
  HttpResult login = post_login(R"({"totp": ")" + code() + R"("})", "127.0.0.2");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string first = cookie_header(login);
  HttpResult renewed = post_refresh(first);
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  const std::string second = cookie_header(renewed);
  EXPECT_NE(second, first);
  EXPECT_EQ(get("/home", {second}, "127.0.0.2").body, "home");
  HttpResult reused = post_refresh(first);
  EXPECT_EQ(reused.status, 403);
  EXPECT_EQ(reused.body, R"({"message":"Invalid Authentication Please try after sometime."})");
  EXPECT_EQ(post_refresh(second).status, 200);
  EXPECT_EQ(post_refresh(second).status, 403);
}

// The production pool, so that as many logins run at once as on the hub.
class AccessHttpBurstTest : public AccessHttpTest {
 protected:
  AccessHttpBurstTest() : AccessHttpTest(ServerOptions{.port = 0, .pool_threads = 16}) {}

  // The statuses of 300 wrong codes sent at once from `source`.
  std::vector<long> burst_of_wrong_codes(const std::string& source) {
    const std::string wrong = code() == "123456" ? "654321" : "123456";
    std::vector<long> statuses(300);
    std::vector<std::jthread> clients;
    for (long& status : statuses)
      clients.emplace_back(
          [&] { status = post_login(R"({"totp": ")" + wrong + R"("})", source).status; });
    clients.clear();
    return statuses;
  }
};

TEST_F(AccessHttpBurstTest, SimultaneousWrongCodesFromOneAddressGetFiveTries) {
  LogCapture log;
  std::vector<long> statuses = burst_of_wrong_codes("127.0.0.2");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 5);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 295);
  EXPECT_EQ(log.count_prefix("WARNING:root:Too many wrong login codes from 127.0.0.2"), 1u);
}

TEST_F(AccessHttpBurstTest, TwoAttackingAddressesDoNotLockTheAdministratorOut) {
  LogCapture log;
  {
    std::jthread second([&] { burst_of_wrong_codes("127.0.0.3"); });
    burst_of_wrong_codes("127.0.0.2");
  }
  HttpResult admin = post_login(R"({"totp": ")" + code() + R"("})", "127.0.0.4");
  EXPECT_EQ(admin.status, 200) << admin.body;
}

// The asking page's button posts with its page's Origin; another site's cannot.
TEST_F(AccessHttpTest, LogoutPostedByAnotherSitesPageIsRefused) {
  const std::string cookies = "Cookie: access_token=a; refresh_token=b";
  EXPECT_EQ(get("/logout", {cookies}).body,
            "ask: Sign out of the console? [Sign out] -> POST /logout");
  auto post = [&](const std::string& origin) {
    return send({"POST", server->url("/logout"), "", {cookies, "Origin: " + origin}, "", false});
  };
  HttpResult refused = post("http://evil.example");
  EXPECT_EQ(refused.status, 403);
  EXPECT_FALSE(refused.has("set-cookie"));
  HttpResult signed_out = post("http://127.0.0.1");
  EXPECT_EQ(signed_out.status, 302);
  EXPECT_EQ(signed_out.all("set-cookie").size(), 2u);
}

}  // namespace
}  // namespace quillet::testing
