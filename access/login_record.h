#pragma once
// The login record: the one row of login_data in route/totp_table.db, holding the
// authenticator secret and its otpauth URI. Every caller reads it afresh, from the file
// its DataDir names (DataDir::totp_table()).
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace quillet {

/// The row of login_data; a column holding NULL (another program wrote the row) is nullopt.
struct LoginRecord {
  std::optional<std::string> value;    // "totp"
  std::optional<std::string> key;      // the authenticator secret
  std::optional<std::string> qr_code;  // its otpauth URI
};

/// {"value", "key", "qr_code"}, NULL as null.
void to_json(Json& json, const LoginRecord& record);

/// Inserts a row with a fresh secret; false (after "add_login_data: {e}") on failure.
bool add_login_data(const std::filesystem::path& db);

/// Gives every "totp" row a fresh secret and URI in one update; true when a row changed,
/// false for an empty table or (after "change_totp_data: {e}") a failure.
bool change_totp_data(const std::filesystem::path& db);

/// The first row, or nullopt (the empty record) for an empty table or (after
/// "get_totp_secret_data: {e}") a failed read.
std::optional<LoginRecord> get_totp_secret_data(const std::filesystem::path& db);

}  // namespace quillet
