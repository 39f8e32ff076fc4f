#pragma once
// Signed access and refresh tokens: HS256 JSON Web Tokens carrying `sub` and `exp` only.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillet {

inline constexpr std::chrono::hours login_access_lifetime{4};
inline constexpr std::chrono::hours refreshed_access_lifetime{5};
inline constexpr std::chrono::hours refresh_token_lifetime{24 * 7};

/// A token that cannot be signed: no usable signing key. (A failing crypto library throws
/// crypto::CryptoError.)
struct TokenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The tokens' subject: SHA-256 of `secret` as 64 lower-case hex digits.
std::string subject_digest(std::string_view secret);

/// A compact HS256 token (RFC 7519) whose claims are `exp` (whole seconds), `sub` and `jti`,
/// in that order; `jti` is 128 random bits in base64url, so that no two tokens are alike
/// and each can be revoked alone. Throws TokenError when `key` is absent or empty.
std::string sign_token(std::string_view sub, std::chrono::system_clock::time_point exp,
                       const std::optional<std::string>& key);

enum class TokenStatus { valid, expired, invalid };

/// What verifying a token found; `sub` is set only for a valid token that has one, and
/// `expires` (its `exp`) for valid and expired tokens.
struct VerifiedToken {
  TokenStatus status = TokenStatus::invalid;
  std::optional<std::string> sub;
  std::chrono::system_clock::time_point expires{};
};

/// Verifies signature (HS256 under `key` only, compared in constant time) and `exp` against
/// `now`. A missing or empty key, another algorithm, a malformed token (not three parts, bad
/// base64url, not JSON objects, a `sub` that is not text) or a missing or non-numeric `exp`
/// give invalid.
VerifiedToken verify_token(std::string_view token, const std::optional<std::string>& key,
                           std::chrono::system_clock::time_point now);

/// An access token and a refresh token for the same subject.
struct TokenPair {
  std::string access_token;
  std::string refresh_token;
};

/// Signs both tokens for `sub` at `now`, the access token living `access_lifetime`.
TokenPair issue_tokens(std::string_view sub, std::chrono::hours access_lifetime,
                       const std::optional<std::string>& key,
                       std::chrono::system_clock::time_point now);

}  // namespace quillet
