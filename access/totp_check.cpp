#include "access/totp_check.h"

#include <cstdint>
#include <optional>

#include "access/login_record.h"
#include "access/totp_code.h"
#include "core/text.h"

namespace quillet {

TotpCheck check_user_totp_for_login(std::string_view submitted, const std::filesystem::path& db,
                                    std::chrono::system_clock::time_point now) {
  std::optional<LoginRecord> record = get_totp_secret_data(db);
  if (!record) return {TotpOutcome::no_record, "key_not_found"};
  int64_t step = totp_step(now);
  if (!record->key) return {TotpOutcome::failure, "the login record holds no secret", step};
  std::optional<std::string> current = get_current_totp(*record->key, now);
  if (!current) return {TotpOutcome::failure, "no current code could be computed", step};
  std::optional<std::int64_t> given = parse_whole_number(submitted);
  if (!given) return {TotpOutcome::failure, "the submitted code is not a whole number", step};
  if (*given != parse_whole_number(*current)) return {TotpOutcome::mismatch, "Wrong OTP", step};
  return {TotpOutcome::match, *record->key, step};
}

}  // namespace quillet
