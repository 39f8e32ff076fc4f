#include "access/totp_check.h"

#include <cctype>
#include <optional>

#include "access/login_record.h"
#include "access/totp_code.h"

namespace quillet {

namespace {

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The digits of a whole decimal number without sign or leading zeros ("" for zero);
// nullopt when the text is not one. A negative number is marked by a leading '-'.
std::optional<std::string> whole_number(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  while (!text.empty() && text.front() == '0') text.remove_prefix(1);
  if (text.empty()) return std::string();  // zero has no sign
  return (negative ? "-" : "") + std::string(text);
}

}  // namespace

TotpCheck check_user_totp_for_login(std::string_view submitted, const std::filesystem::path& db,
                                    std::chrono::system_clock::time_point now) {
  std::optional<LoginRecord> record = get_totp_secret_data(db);
  if (!record) return {TotpOutcome::no_record, "key_not_found"};
  int64_t step = totp_step(now);
  std::optional<std::string> current = get_current_totp(record->key, now);
  if (!current) return {TotpOutcome::failure, "no current code could be computed", step};
  std::optional<std::string> given = whole_number(submitted);
  if (!given) return {TotpOutcome::failure, "the submitted code is not a whole number", step};
  if (*given != *whole_number(*current)) return {TotpOutcome::mismatch, "Wrong OTP", step};
  return {TotpOutcome::match, record->key, step};
}

}  // namespace quillet
