#include "access/setup_login.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "access/login_record.h"
#include "core/utf8_path.h"
#include "platform/crypto.h"
#include "platform/dotenv.h"
#include "platform/platform.h"

namespace quillet {

namespace {

std::string random_hex_key() { return crypto::lower_hex(crypto::random_bytes(32)); }

void write_key(const std::filesystem::path& file) {
  // Restrict the file before the key goes into it.
  platform::restrict_to_owner(file);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "SECRET_KEY=" << random_hex_key() << "\n";
  out.close();
  if (!out) throw std::runtime_error("cannot write " + utf8_name(file));
}

void write_env_file(const std::filesystem::path& file) {
  {
    std::ofstream create(file, std::ios::binary);
    if (!create) throw std::runtime_error("cannot create " + utf8_name(file));
  }
  try {
    write_key(file);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);  // never leave a .env without its key behind
    throw;
  }
}

}  // namespace

LoginRecordSetup ensure_login_record(const std::filesystem::path& totp_db) {
  if (get_totp_secret_data(totp_db)) return LoginRecordSetup::already_present;
  return add_login_data(totp_db) ? LoginRecordSetup::created : LoginRecordSetup::failed;
}

std::optional<std::string> environment_secret_key() {
  const char* value = std::getenv("SECRET_KEY");
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

SecretKeyResult ensure_secret_key(const std::filesystem::path& work_dir, bool key_in_environment) {
  if (std::optional<std::filesystem::path> found = find_dotenv(work_dir))
    return {SecretKeySetup::env_file_found, *found, ""};
  if (key_in_environment) return {SecretKeySetup::in_environment, {}, ""};
  std::filesystem::path file = work_dir / ".env";
  try {
    write_env_file(file);
    return {SecretKeySetup::written, file, ""};
  } catch (const std::exception& e) {
    return {SecretKeySetup::failed, file, e.what()};
  }
}

std::vector<std::string> login_setup_messages(LoginRecordSetup record, const SecretKeyResult& key) {
  std::vector<std::string> lines;
  switch (record) {
    case LoginRecordSetup::created:
      lines.push_back(
          "Created the login record with a new authenticator secret. To set up the "
          "authenticator app, open the console's /create_totp page in a browser on this "
          "machine and scan its QR code.");
      break;
    case LoginRecordSetup::already_present:
      lines.push_back("The login record already exists; it was left as it is.");
      break;
    case LoginRecordSetup::failed:
      lines.push_back("Could not create the login record (see the error above).");
      break;
  }
  switch (key.outcome) {
    case SecretKeySetup::written:
      lines.push_back("Wrote a new SECRET_KEY to " + utf8_name(key.env_file) + ".");
      break;
    case SecretKeySetup::env_file_found:
      lines.push_back("Found " + utf8_name(key.env_file) + "; it was left as it is.");
      break;
    case SecretKeySetup::in_environment:
      lines.push_back("SECRET_KEY is set in the environment; no .env was written.");
      break;
    case SecretKeySetup::failed:
      lines.push_back("Could not write " + utf8_name(key.env_file) + ": " + key.error);
      break;
  }
  return lines;
}

}  // namespace quillet
