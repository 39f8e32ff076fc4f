#include "access/admission.h"

#include "access/access_test_support.h"
#include "access/token.h"
#include "core/log.h"

namespace quillet::testing {
namespace {

class AdmissionTest : public AccessTest {
 protected:
  AdmissionTest() { store_secret(known_secret); }

  Request request_from(const std::string& peer, HeaderList headers = {}) {
    Request r;
    r.method = "GET";
    r.path = r.target = "/home";
    r.peer_address = peer;
    r.headers = std::move(headers);
    return r;
  }

  std::string admin_token(std::chrono::hours lifetime = login_access_lifetime) {
    return sign_token(subject_digest(known_secret), *now + lifetime, test_key);
  }

  static HeaderList with_cookie(const std::string& token) {
    return {{"cookie", "access_token=" + token}};
  }

  // True when admitted; a refusal must be the 302 to "/".
  bool admitted(const Request& request) {
    try {
      admit_or_redirect(request, context);
      return true;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status, 302);
      EXPECT_EQ(e.detail, "Not allowed");
      EXPECT_EQ(e.headers, (HeaderList{{"location", "/"}}));
      return false;
    }
  }
};

TEST_F(AdmissionTest, TokenCheckResults) {
  std::string other_sub = sign_token(subject_digest("another secret"), *now + 1h, test_key);
  const std::string exp = std::to_string(system_clock::to_time_t(*now + 1h));
  std::string no_sub =
      linux_tools_available
          ? run_python(
                "import jwt, sys; print(jwt.encode({\"exp\": int(sys.argv[1])}, "
                "sys.argv[2], algorithm=\"HS256\"))",
                exp + " " + test_key)
          : forge_token("{\"alg\":\"HS256\",\"typ\":\"JWT\"}", "{\"exp\":" + exp + "}", test_key);
  std::string expired = sign_token(subject_digest(known_secret), *now - 1s, test_key);
  std::string foreign = sign_token(subject_digest(known_secret), *now + 1h, std::string("other"));
  using State = AccessTokenState;
  struct Case {
    const char* what;
    HeaderList headers;
    TokenCheck result;
    std::vector<std::string> lines;
    State state;
  } cases[] = {
      {"no cookie", {}, TokenCheck::none, {}, State::absent},
      {"empty cookie",
       {{"cookie", "access_token="}},
       TokenCheck::none,
       {"ERROR:root:JWT Error occurred"},
       State::invalid},
      {"expired",
       with_cookie(expired),
       TokenCheck::none,
       {"ERROR:root:Token has expired"},
       State::expired},
      {"other key",
       with_cookie(foreign),
       TokenCheck::none,
       {"ERROR:root:JWT Error occurred"},
       State::invalid},
      {"no sub", with_cookie(no_sub), TokenCheck::none, {}, State::no_subject},
      {"other subject", with_cookie(other_sub), TokenCheck::other, {}, State::stale},
      {"administrator", with_cookie(admin_token()), TokenCheck::admin, {}, State::valid},
  };
  for (const Case& c : cases) {
    const Request request = request_from("10.1.1.1", c.headers);
    LogCapture log;
    EXPECT_EQ(get_current_user(request, context), c.result) << c.what;
    EXPECT_EQ(log.lines(), c.lines) << c.what;
    LogCapture quiet;
    EXPECT_EQ(access_token_state(request, context), c.state) << c.what;
    EXPECT_EQ(quiet.lines(), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(AdmissionTest, RenewedSecretOrMissingRecordTurnsTokensFalse) {
  Request request = request_from("10.1.1.1", with_cookie(admin_token()));
  ASSERT_EQ(get_current_user(request, context), TokenCheck::admin);
  ASSERT_TRUE(change_totp_data(db));
  EXPECT_EQ(get_current_user(request, context), TokenCheck::other);
  Database(db).execute("DELETE FROM login_data");
  EXPECT_EQ(get_current_user(request, context), TokenCheck::other);
}

TEST_F(AdmissionTest, LoginTokenLivesFourHours) {
  Request request = request_from("10.1.1.1", with_cookie(admin_token()));
  *now += 3h + 59min;
  EXPECT_EQ(get_current_user(request, context), TokenCheck::admin);
  *now += 2min;
  LogCapture log;
  EXPECT_EQ(get_current_user(request, context), TokenCheck::none);
  EXPECT_TRUE(log.contains("ERROR:root:Token has expired"));
}

TEST_F(AdmissionTest, WithoutSecretKeyOnlyTheOwnAddressIsAdmitted) {
  std::string token = admin_token();
  context.secret_key.reset();
  LogCapture log;
  EXPECT_TRUE(admitted(request_from(own_address)));
  EXPECT_FALSE(admitted(request_from("10.1.1.1", with_cookie(token))));
  EXPECT_TRUE(log.contains("ERROR:root:JWT Error occurred"));
}

TEST_F(AdmissionTest, OwnAddressNeedsNoCookieOthersNeedAToken) {
  LogCapture log;
  EXPECT_TRUE(admitted(request_from(own_address)));
  EXPECT_TRUE(admitted(request_from(own_address, {{"cookie", "access_token=junk"}})));
  EXPECT_TRUE(log.lines().empty());  // no cookie is looked at for the own address
  EXPECT_FALSE(admitted(request_from("127.0.0.1")));
  EXPECT_FALSE(admitted(request_from("10.1.1.1")));
  EXPECT_TRUE(admitted(request_from("10.1.1.1", with_cookie(admin_token()))));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"ERROR:root:127.0.0.1 is not allowed to access this API.",
                                      "ERROR:root:10.1.1.1 is not allowed to access this API."}));
}

TEST_F(AdmissionTest, RefusalAfterExpiredTokenLogsBothLinesInOrder) {
  std::string token = admin_token();
  *now += 5h;
  LogCapture log;
  EXPECT_FALSE(admitted(request_from("10.1.1.1", with_cookie(token))));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"ERROR:root:Token has expired",
                                      "ERROR:root:10.1.1.1 is not allowed to access this API."}));
}

TEST_F(AdmissionTest, CrossSiteRequestsFromTheOwnAddressNeedAToken) {
  struct Case {
    const char* what;
    HeaderList headers;
    bool admitted_without_token;
  } cases[] = {
      {"origin url", {{"origin", "http://192.168.5.20:80"}}, true},
      {"origin url without port", {{"origin", "http://192.168.5.20"}}, true},
      {"origin of the Host it was sent to",
       {{"host", "localhost:8080"}, {"origin", "http://localhost:8080"}},
       true},
      {"same-origin fetch", {{"sec-fetch-site", "same-origin"}}, true},
      {"foreign origin", {{"origin", "http://evil.example"}}, false},
      {"origin null", {{"origin", "null"}}, false},
      {"origin differing from Host",
       {{"host", "localhost"}, {"origin", "http://localhost:81"}},
       false},
      {"cross-site fetch", {{"sec-fetch-site", "cross-site"}}, false},
      {"own address as Host", {{"host", "192.168.5.20:80"}}, true},
      {"rebound host name", {{"host", "evil.example"}}, false},
      {"rebound host with its own origin",
       {{"host", "evil.example"}, {"origin", "http://evil.example"}},
       false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(admitted(request_from(own_address, c.headers)), c.admitted_without_token) << c.what;
    HeaderList with_token = c.headers;
    with_token.emplace_back("cookie", "access_token=" + admin_token());
    EXPECT_TRUE(admitted(request_from(own_address, with_token))) << c.what;
  }
}

TEST_F(AdmissionTest, MadeCheckIsBoundToItsContext) {
  AdmissionCheck check = make_admission(context);
  EXPECT_NO_THROW(check(request_from(own_address)));
  LogCapture log;
  EXPECT_THROW(check(request_from("10.9.9.9")), HttpError);
}

}  // namespace
}  // namespace quillet::testing
