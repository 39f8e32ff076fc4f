// The access routes and the admission check through the real pipeline and server.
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

class AccessHttpTest : public AccessTest {
 protected:
  AccessHttpTest() : pipeline(make_static_dir()) {
    store_secret(known_secret);
    context.address = {"127.0.0.1", "http://127.0.0.1:80", "http://127.0.0.1"};
    pipeline.add_routes(access_routes(context));
    pipeline.add_routes({Route{.method = "GET",
                               .path = "/home",
                               .admission = make_admission(context),
                               .handler = [](Call&) { return text_reply("home"); }}});
    server = std::make_unique<TestServer>(pipeline);
  }

  std::filesystem::path make_static_dir() {
    std::filesystem::create_directories(dir.path() / "static");
    return dir.path() / "static";
  }

  HttpResult post_login(const std::string& body) {
    return send(
        {"POST", server->url("/login"), body, {"Content-Type: application/json"}, "", false});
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
  HttpResult logout = get("/logout", {"Cookie: access_token=a; refresh_token=b"});
  EXPECT_EQ(logout.status, 302);
  EXPECT_EQ(logout.header("location"), "/");
  EXPECT_EQ(logout.all("set-cookie"),
            (std::vector<std::string>{"access_token=; Max-Age=0; Path=/",
                                      "refresh_token=; Max-Age=0; Path=/"}));
  HttpResult login_page = get("/login");
  EXPECT_EQ(login_page.status, 307);
  EXPECT_EQ(login_page.header("location"), "/");
}

}  // namespace
}  // namespace quillet::testing
