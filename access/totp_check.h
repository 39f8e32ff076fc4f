#pragma once
// Comparing a submitted login code with the current code of the stored secret.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillet {

enum class TotpOutcome { no_record, match, mismatch, failure };

/// The outcome and the text it carries: "key_not_found", the secret (match), "Wrong OTP",
/// or the failure's message. Nothing of it is shown or logged.
struct TotpCheck {
  TotpOutcome outcome;
  std::string text;
  int64_t step = 0;  // the 30-second step the code was compared in
};

/// Reads the record afresh and compares `submitted` (a whole decimal number, blanks around
/// it ignored) with the current code at `now` as numbers. Writes no line of its own.
TotpCheck check_user_totp_for_login(std::string_view submitted, const std::filesystem::path& db,
                                    std::chrono::system_clock::time_point now);

}  // namespace quillet
