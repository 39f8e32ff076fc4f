#pragma once
// What the setup tool does for logging in: a login record with a fresh secret, and a
// .env with a random SECRET_KEY. Neither secret nor key is ever printed or logged.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

enum class LoginRecordSetup { created, already_present, failed };

/// Adds the login record (through add_login_data) when login_data has no row.
LoginRecordSetup ensure_login_record(const std::filesystem::path& totp_db);

enum class SecretKeySetup { written, env_file_found, in_environment, failed };

/// What ensure_secret_key did, and with which .env file.
struct SecretKeyResult {
  SecretKeySetup outcome;
  std::filesystem::path env_file;  // the file written or found; empty otherwise
  std::string error;               // why writing failed
};

/// SECRET_KEY from the process environment, when set and not empty.
std::optional<std::string> environment_secret_key();

/// Writes `work_dir`/.env holding a random 32-byte hex SECRET_KEY, readable by the owner
/// only, unless a .env is found from `work_dir` upwards or `key_in_environment`.
SecretKeyResult ensure_secret_key(const std::filesystem::path& work_dir, bool key_in_environment);

/// Lines for the administrator about what was done and where to enrol the authenticator.
std::vector<std::string> login_setup_messages(LoginRecordSetup record, const SecretKeyResult& key);

}  // namespace quillet
