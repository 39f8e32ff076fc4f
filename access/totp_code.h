#pragma once
// The current one-time code of a secret: RFC 6238, HMAC-SHA-1, 6 digits, 30-second steps.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

inline constexpr int64_t totp_step_seconds = 30;
inline constexpr int totp_digits = 6;

/// The 30-second step (counted from the Unix epoch) that `now` falls in.
int64_t totp_step(std::chrono::system_clock::time_point now);

/// The RFC 4226 HOTP value of `key` at `counter` (HMAC-SHA-1, dynamic truncation) as
/// `digits` decimal digits (1 to 9), zeros in front; throws std::invalid_argument for an
/// empty key, since anyone could compute its codes.
std::string hotp_code(std::string_view key, uint64_t counter, int digits);

/// The 6-digit code of the base32 `secret` at `now`; nullopt (after the line
/// "get_current_totp: {e}") when the secret is not valid base32 or empty.
std::optional<std::string> get_current_totp(std::string_view secret,
                                            std::chrono::system_clock::time_point now);

}  // namespace quillet
