#pragma once
// Making a fresh authenticator secret and the otpauth URI that enrols it in an app.
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

/// A secret together with the URI that carries it.
struct NewSecret {
  std::string secret;  // 32 base32 characters, 160 bits
  std::string uri;     // otpauth://totp/...
};

/// The otpauth URI for `secret`, issuer and account name written as they are.
std::string otpauth_uri(std::string_view secret, std::string_view issuer = "Tarnwick",
                        std::string_view account_name = "Quillet");

/// A new random secret and its URI; nullopt (after the line "get_current_totp: {e}")
/// when the random source fails.
std::optional<NewSecret> generate_random_secret(std::string_view issuer = "Tarnwick",
                                                std::string_view account_name = "Quillet");

}  // namespace quillet
