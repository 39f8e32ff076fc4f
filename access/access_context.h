#pragma once
// What the login, the token check and the admission check need from the running hub.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "access/login_throttle.h"
#include "access/revoked_tokens.h"
#include "access/used_codes.h"
#include "core/app.h"

namespace quillet {

/// The state the login keeps between requests: wrong-code counts, the last used code and
/// the tokens revoked before their expiry.
struct LoginGuards {
  LoginThrottle throttle;
  UsedCodes used_codes;
  RevokedTokens revoked;
};

/// Shared by the access routes and every admission check; cheap to copy.
struct AccessContext {
  AddressValues address;
  std::optional<std::string> secret_key;  // SECRET_KEY; absent or empty: no token is valid
  Clock clock;
  std::filesystem::path totp_db;  // route/totp_table.db of the working directory
  std::shared_ptr<LoginGuards> guards = std::make_shared<LoginGuards>();
};

/// The context of a hub configured by `config`, whose login record lives in `totp_db`.
inline AccessContext make_access_context(const AppConfig& config, std::filesystem::path totp_db) {
  return AccessContext{config.address, config.secret_key, config.clock, std::move(totp_db)};
}

}  // namespace quillet
