#include "access/token.h"

#include <vector>

#include "access/access_test_support.h"
#include "access/base64url.h"
#include "platform/crypto.h"

namespace quillet::testing {
namespace {

// Forges tokens with an independent JWT library.
std::string python_token(const std::string& claims, const std::string& key,
                         const std::string& algorithm) {
  return run_python(
      "import jwt, json, sys; print(jwt.encode(json.loads(sys.argv[1]), sys.argv[2], "
      "algorithm=sys.argv[3]))",
      "'" + claims + "' '" + key + "' " + algorithm);
}

std::string exp_claim(system_clock::time_point t) {
  return std::to_string(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

// RFC 7515 Appendix A.1: the HS256 example, its key given as a JWK "k" value.
const std::string rfc7515_key_k =
    "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow";
const std::string rfc7515_signing_input =
    "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
    "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlf"
    "Q";
const std::string rfc7515_signature = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

TEST(Token, Rfc7515ExampleSignsAndVerifies) {
  std::string key = base64url_decode(rfc7515_key_k).value();
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(base64url_decode("eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9"),
            "{\"typ\":\"JWT\",\r\n \"alg\":\"HS256\"}");
  EXPECT_EQ(base64url_encode(crypto::as_bytes(crypto::hmac_sha256(key, rfc7515_signing_input))),
            rfc7515_signature);
  std::string token = rfc7515_signing_input + "." + rfc7515_signature;
  auto exp = system_clock::from_time_t(1300819380);
  VerifiedToken verified = verify_token(token, key, exp);
  EXPECT_EQ(verified.status, TokenStatus::valid);
  EXPECT_EQ(verified.sub, std::nullopt);  // the example has no subject
  EXPECT_EQ(verify_token(token, key, exp + 1s).status, TokenStatus::expired);
  // The same signature bytes spelled with non-zero spare bits, and a changed claim.
  std::string respelled = token;
  respelled.back() = 'l';
  EXPECT_EQ(verify_token(respelled, key, exp).status, TokenStatus::invalid);
  std::string altered = token;
  altered[rfc7515_signing_input.size() - 2] ^= 1;
  EXPECT_EQ(verify_token(altered, key, exp).status, TokenStatus::invalid);
}

TEST(Token, TokensIssuedBeforeTheTokenIdStillVerify) {
  // Written by libjwt 1.10, which the hub signed with until it had its own HS256.
  const std::string old_token =
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjE3MDkzMDg4MTAsInN1YiI6ImFiYyJ9."
      "c2jWpGoLO2HLYBjE_IYH0u5ZPlwGN_7tck4CXBQj0_Y";
  const auto exp = system_clock::from_time_t(1709308810);
  VerifiedToken verified = verify_token(old_token, std::string(test_key), exp);
  EXPECT_EQ(verified.status, TokenStatus::valid);
  EXPECT_EQ(verified.sub, "abc");
  EXPECT_EQ(verified.expires, exp);
}

TEST(Token, IssuedTokensKeepTheHeaderAndNeverRepeat) {
  const auto exp = system_clock::from_time_t(1709308810);
  const std::string first = sign_token("abc", exp, test_key);
  const std::string second = sign_token("abc", exp, test_key);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.substr(0, first.find('.')), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9");
  const std::string claims =
      first.substr(first.find('.') + 1, first.rfind('.') - first.find('.') - 1);
  const Json decoded = Json::parse(base64url_decode(claims).value());
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded["exp"], 1709308810);
  EXPECT_EQ(decoded["sub"], "abc");
  EXPECT_EQ(base64url_decode(decoded["jti"].get<std::string>()).value().size(), 16u);
}

TEST(Token, SubjectIsTheSha256HexOfTheSecret) {
  EXPECT_EQ(subject_digest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Token, VerifiesWithPythonJwtUnderHs256) {
  SKIP_WITHOUT_LINUX_TOOLS();
  auto now = system_clock::now();
  std::string token = sign_token("the-subject", now + 4h, test_key);
  std::string decoded = run_python(
      "import jwt, sys; c = jwt.decode(sys.argv[1], sys.argv[2], algorithms=[\"HS256\"]); "
      "h = jwt.get_unverified_header(sys.argv[1]); print(h[\"alg\"], sorted(c), c[\"sub\"], "
      "c[\"exp\"], len(c[\"jti\"]))",
      token + " " + test_key);
  EXPECT_EQ(decoded, "HS256 ['exp', 'jti', 'sub'] the-subject " + exp_claim(now + 4h) + " 22");
}

TEST(Token, AcceptsPythonSignedTokenAndKeepsItsSubject) {
  SKIP_WITHOUT_LINUX_TOOLS();
  auto now = system_clock::now();
  std::string token =
      python_token("{\"sub\": \"abc\", \"exp\": " + exp_claim(now + 1h) + "}", test_key, "HS256");
  VerifiedToken verified = verify_token(token, std::string(test_key), now);
  EXPECT_EQ(verified.status, TokenStatus::valid);
  EXPECT_EQ(verified.sub, "abc");
}

TEST(Token, ExpiresAfterItsExpInstant) {
  auto issued = system_clock::from_time_t(1709294410);
  std::string token = sign_token("s", issued + login_access_lifetime, test_key);
  EXPECT_EQ(verify_token(token, std::string(test_key), issued + 3h + 59min).status,
            TokenStatus::valid);
  EXPECT_EQ(verify_token(token, std::string(test_key), issued + 4h).status, TokenStatus::valid);
  EXPECT_EQ(verify_token(token, std::string(test_key), issued + 4h + 1s).status,
            TokenStatus::expired);
}

TEST(Token, RefusesForeignAndMalformedTokens) {
  auto now = system_clock::now();
  std::string good_claims = "{\"sub\": \"abc\", \"exp\": " + exp_claim(now + 1h) + "}";
  const std::string header_text = "{\"alg\":\"HS256\",\"typ\":\"JWT\"}";
  const std::string claims_text = "{\"exp\":" + exp_claim(now + 1h) + ",\"sub\":\"abc\"}";
  std::string good = forge_token(header_text, claims_text, test_key);
  ASSERT_EQ(verify_token(good, std::string(test_key), now).sub, "abc");
  std::string other = sign_token("abd", now + 1h, test_key);
  std::string changed_claims =
      good.substr(0, good.find('.') + 1) +
      other.substr(other.find('.') + 1, other.rfind('.') - other.find('.')) +
      good.substr(good.rfind('.') + 1);
  struct Case {
    const char* what;
    std::string token;
  };
  std::vector<Case> cases = {
      {"other key, forged", forge_token(header_text, claims_text, "another-key")},
      {"HS512 header under the same key, forged",
       forge_token("{\"alg\":\"HS512\",\"typ\":\"JWT\"}", claims_text, test_key)},
      {"alg none, forged",
       base64url_encode("{\"alg\":\"none\"}") + "." + base64url_encode(claims_text) + "."},
      {"no exp, forged", forge_token(header_text, "{\"sub\":\"abc\"}", test_key)},
      {"text exp, forged",
       forge_token(header_text, "{\"sub\":\"abc\",\"exp\":\"9999999999\"}", test_key)},
      {"garbage", "not.a.token"},
      {"empty", ""},
      {"two parts", good.substr(0, good.rfind('.'))},
      {"four parts", good + ".e30"},
      {"padded signature", good + "="},
      {"changed claims", changed_claims},
      {"header not JSON", forge_token("{\"alg\":\"HS256\"", claims_text, test_key)},
      {"header an array", forge_token("[\"HS256\"]", claims_text, test_key)},
      {"header without alg", forge_token("{\"typ\":\"JWT\"}", claims_text, test_key)},
      {"alg a number", forge_token("{\"alg\":256}", claims_text, test_key)},
      {"alg in lower case", forge_token("{\"alg\":\"hs256\"}", claims_text, test_key)},
      {"claims not JSON", forge_token(header_text, "{\"exp\":", test_key)},
      {"claims an array", forge_token(header_text, "[1]", test_key)},
      {"header nested too deep", forge_token("{\"alg\":\"HS256\",\"x\":" + std::string(300, '[') +
                                                 std::string(300, ']') + "}",
                                             claims_text, test_key)},
      {"exp true", forge_token(header_text, "{\"exp\":true}", test_key)},
      {"sub a number",
       forge_token(header_text, "{\"exp\":" + exp_claim(now + 1h) + ",\"sub\":7}", test_key)},
      {"header not base64url", "eyJhbGciOiJIUzI1NiJ9!" + good.substr(good.find('.'))},
  };
  if (linux_tools_available) {
    // The same faults made by an independent JWT library.
    cases.insert(cases.end(),
                 {{"other key", python_token(good_claims, "another-key", "HS256")},
                  {"HS512 under the same key", python_token(good_claims, test_key, "HS512")},
                  {"HS384 under the same key", python_token(good_claims, test_key, "HS384")},
                  {"alg none", python_token(good_claims, "", "none")},
                  {"no exp", python_token("{\"sub\": \"abc\"}", test_key, "HS256")},
                  {"text exp", python_token("{\"sub\": \"abc\", \"exp\": \"9999999999\"}", test_key,
                                            "HS256")}});
  }
  for (const Case& c : cases)
    EXPECT_EQ(verify_token(c.token, std::string(test_key), now).status, TokenStatus::invalid)
        << c.what;
}

TEST(Token, WithoutAUsableKeyNothingSignsOrVerifies) {
  auto now = system_clock::now();
  std::string token = sign_token("s", now + 1h, test_key);
  for (const std::optional<std::string>& key :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    EXPECT_THROW(sign_token("s", now + 1h, key), TokenError);
    EXPECT_EQ(verify_token(token, key, now).status, TokenStatus::invalid);
  }
}

TEST(Token, MissingSubIsValidButCarriesNoSubject) {
  SKIP_WITHOUT_LINUX_TOOLS();
  auto now = system_clock::now();
  VerifiedToken verified =
      verify_token(python_token("{\"exp\": " + exp_claim(now + 1h) + "}", test_key, "HS256"),
                   std::string(test_key), now);
  EXPECT_EQ(verified.status, TokenStatus::valid);
  EXPECT_EQ(verified.sub, std::nullopt);
}

}  // namespace
}  // namespace quillet::testing
