#include "access/token.h"

#include <algorithm>

#include "access/base64url.h"
#include "core/json.h"
#include "platform/crypto.h"

namespace quillet {

namespace {

// The only header the hub writes or accepts the algorithm of (RFC 7515, HS256).
constexpr std::string_view token_header = R"({"alg":"HS256","typ":"JWT"})";

// Far enough for any real expiry, near enough for the clock's nanosecond counts.
constexpr double max_exp_seconds = 1e11;

int64_t whole_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// An empty key would let anyone sign, so it counts as no key.
const std::string* usable_key(const std::optional<std::string>& key) {
  return key && !key->empty() ? &*key : nullptr;
}

std::string signature(const std::string& key, std::string_view signing_input) {
  return crypto::as_bytes(crypto::hmac_sha256(key, signing_input));
}

// The three base64url parts of a compact token, still encoded.
struct TokenParts {
  std::string_view signing_input;  // header "." claims, as signed
  std::string_view header;
  std::string_view claims;
  std::string_view signature;
};

std::optional<TokenParts> split_token(std::string_view token) {
  size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return std::nullopt;
  return TokenParts{token.substr(0, second), token.substr(0, first),
                    token.substr(first + 1, second - first - 1), token.substr(second + 1)};
}

// A base64url part holding a JSON object; nullopt for anything else.
std::optional<Json> json_object(std::string_view part) {
  std::optional<std::string> text = base64url_decode(part);
  if (!text || excess_nesting(*text)) return std::nullopt;
  Json value = Json::parse(*text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

bool signed_with_hs256(const TokenParts& parts, const std::string& key) {
  std::optional<Json> header = json_object(parts.header);
  if (!header) return false;
  auto alg = header->find("alg");
  // Only our own algorithm counts, whatever the header claims ("none", HS512, ...).
  if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "HS256") return false;
  std::optional<std::string> given = base64url_decode(parts.signature);
  return given && crypto::constant_time_equal(*given, signature(key, parts.signing_input));
}

}  // namespace

std::string subject_digest(std::string_view secret) {
  return crypto::lower_hex(crypto::as_bytes(crypto::sha256(secret)));
}

std::string sign_token(std::string_view sub, std::chrono::system_clock::time_point exp,
                       const std::optional<std::string>& key) {
  const std::string* signing_key = usable_key(key);
  if (!signing_key) throw TokenError("SECRET_KEY is not configured");
  Json claims = Json::object();
  claims["exp"] = whole_seconds(exp);
  claims["sub"] = std::string(sub);
  claims["jti"] = base64url_encode(crypto::random_bytes(16));
  std::string token = base64url_encode(token_header) + "." + base64url_encode(dump_json(claims));
  return token + "." + base64url_encode(signature(*signing_key, token));
}

VerifiedToken verify_token(std::string_view token, const std::optional<std::string>& key,
                           std::chrono::system_clock::time_point now) {
  const std::string* signing_key = usable_key(key);
  if (!signing_key) return {};
  std::optional<TokenParts> parts = split_token(token);
  if (!parts || !signed_with_hs256(*parts, *signing_key)) return {};
  std::optional<Json> claims = json_object(parts->claims);
  if (!claims) return {};
  auto exp = claims->find("exp");
  if (exp == claims->end() || !exp->is_number()) return {};
  const double exp_seconds = exp->get<double>();
  const auto expires = std::chrono::system_clock::time_point(std::chrono::seconds(
      static_cast<int64_t>(std::clamp(exp_seconds, -max_exp_seconds, max_exp_seconds))));
  if (exp_seconds < static_cast<double>(whole_seconds(now)))
    return {TokenStatus::expired, std::nullopt, expires};
  auto sub = claims->find("sub");
  if (sub == claims->end()) return {TokenStatus::valid, std::nullopt, expires};
  if (!sub->is_string()) return {};
  return {TokenStatus::valid, sub->get<std::string>(), expires};
}

TokenPair issue_tokens(std::string_view sub, std::chrono::hours access_lifetime,
                       const std::optional<std::string>& key,
                       std::chrono::system_clock::time_point now) {
  return {sign_token(sub, now + access_lifetime, key),
          sign_token(sub, now + refresh_token_lifetime, key)};
}

}  // namespace quillet
