#include "access/token.h"

#include "access/access_test_fixture.h"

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

TEST(Token, SubjectIsTheSha256HexOfTheSecret) {
  EXPECT_EQ(subject_digest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Token, VerifiesWithPythonJwtUnderHs256) {
  auto now = system_clock::now();
  std::string token = sign_token("the-subject", now + 4h, test_key);
  std::string decoded = run_python(
      "import jwt, sys; c = jwt.decode(sys.argv[1], sys.argv[2], algorithms=[\"HS256\"]); "
      "h = jwt.get_unverified_header(sys.argv[1]); print(h[\"alg\"], sorted(c), c[\"sub\"], "
      "c[\"exp\"])",
      token + " " + test_key);
  EXPECT_EQ(decoded, "HS256 ['exp', 'sub'] the-subject " + exp_claim(now + 4h));
}

TEST(Token, AcceptsPythonSignedTokenAndKeepsItsSubject) {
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
  struct Case {
    const char* what;
    std::string token;
  } cases[] = {
      {"other key", python_token(good_claims, "another-key", "HS256")},
      {"HS512 under the same key", python_token(good_claims, test_key, "HS512")},
      {"HS384 under the same key", python_token(good_claims, test_key, "HS384")},
      {"alg none", python_token(good_claims, "", "none")},
      {"no exp", python_token("{\"sub\": \"abc\"}", test_key, "HS256")},
      {"text exp", python_token("{\"sub\": \"abc\", \"exp\": \"9999999999\"}", test_key, "HS256")},
      {"garbage", "not.a.token"},
      {"empty", ""},
  };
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
  auto now = system_clock::now();
  VerifiedToken verified =
      verify_token(python_token("{\"exp\": " + exp_claim(now + 1h) + "}", test_key, "HS256"),
                   std::string(test_key), now);
  EXPECT_EQ(verified.status, TokenStatus::valid);
  EXPECT_EQ(verified.sub, std::nullopt);
}

}  // namespace
}  // namespace quillet::testing
