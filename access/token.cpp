#include "access/token.h"

#include <jwt.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "core/json.h"

namespace quillet {

namespace {

using JwtPtr = std::unique_ptr<jwt_t, decltype(&jwt_free)>;
using CharPtr = std::unique_ptr<char, decltype(&std::free)>;

int64_t whole_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// libjwt skips the signature check for an empty key, so an empty key counts as none.
const std::string* usable_key(const std::optional<std::string>& key) {
  return key && !key->empty() ? &*key : nullptr;
}

const unsigned char* key_bytes(const std::string& key) {
  return reinterpret_cast<const unsigned char*>(key.data());
}

// The claims as JSON; libjwt's typed getters cannot tell a missing claim from a zero.
Json claims_of(jwt_t* jwt) {
  CharPtr text(jwt_get_grants_json(jwt, nullptr), &std::free);
  if (!text) return Json::object();
  Json claims = Json::parse(text.get(), nullptr, false);
  return claims.is_object() ? claims : Json::object();
}

}  // namespace

std::string subject_digest(std::string_view secret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(secret.data(), secret.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw TokenError("SHA-256 digest failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0F];
  }
  return text;
}

std::string sign_token(std::string_view sub, std::chrono::system_clock::time_point exp,
                       const std::optional<std::string>& key) {
  const std::string* signing_key = usable_key(key);
  if (!signing_key) throw TokenError("SECRET_KEY is not configured");
  jwt_t* raw = nullptr;
  if (jwt_new(&raw) != 0) throw TokenError("cannot create a token");
  JwtPtr jwt(raw, &jwt_free);
  if (jwt_add_grant(jwt.get(), "sub", std::string(sub).c_str()) != 0 ||
      jwt_add_grant_int(jwt.get(), "exp", static_cast<long>(whole_seconds(exp))) != 0 ||
      jwt_set_alg(jwt.get(), JWT_ALG_HS256, key_bytes(*signing_key),
                  static_cast<int>(signing_key->size())) != 0)
    throw TokenError("cannot set the token's claims");
  CharPtr token(jwt_encode_str(jwt.get()), &std::free);
  if (!token) throw TokenError("cannot encode the token");
  return token.get();
}

VerifiedToken verify_token(std::string_view token, const std::optional<std::string>& key,
                           std::chrono::system_clock::time_point now) {
  const std::string* signing_key = usable_key(key);
  if (!signing_key || token.empty()) return {};
  jwt_t* raw = nullptr;
  if (jwt_decode(&raw, std::string(token).c_str(), key_bytes(*signing_key),
                 static_cast<int>(signing_key->size())) != 0)
    return {};
  JwtPtr jwt(raw, &jwt_free);
  // libjwt trusts the header's algorithm; only our own HS256 counts.
  if (jwt_get_alg(jwt.get()) != JWT_ALG_HS256) return {};
  Json claims = claims_of(jwt.get());
  auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return {};
  if (exp->get<double>() < static_cast<double>(whole_seconds(now)))
    return {TokenStatus::expired, std::nullopt};
  auto sub = claims.find("sub");
  if (sub == claims.end()) return {TokenStatus::valid, std::nullopt};
  if (!sub->is_string()) return {};
  return {TokenStatus::valid, sub->get<std::string>()};
}

TokenPair issue_tokens(std::string_view sub, std::chrono::hours access_lifetime,
                       const std::optional<std::string>& key,
                       std::chrono::system_clock::time_point now) {
  return {sign_token(sub, now + access_lifetime, key),
          sign_token(sub, now + refresh_token_lifetime, key)};
}

}  // namespace quillet
