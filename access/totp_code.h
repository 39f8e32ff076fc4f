#pragma once
// The current one-time code of a secret: RFC 6238, HMAC-SHA-1, 6 digits, 30-second steps.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

inline constexpr int64_t totp_step_seconds = 30;

/// The 30-second step (counted from the Unix epoch) that `now` falls in.
int64_t totp_step(std::chrono::system_clock::time_point now);

/// The 6-digit code of the base32 `secret` at `now`; nullopt (after the line
/// "get_current_totp: {e}") when the secret is not valid base32 or empty.
std::optional<std::string> get_current_totp(std::string_view secret,
                                            std::chrono::system_clock::time_point now);

}  // namespace quillet
