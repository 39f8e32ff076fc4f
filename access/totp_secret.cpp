#include "access/totp_secret.h"

#include "core/log.h"
#include "platform/crypto.h"

namespace quillet {

namespace {

constexpr std::string_view base32_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr size_t secret_length = 32;

std::string random_base32(size_t length) {
  std::string bytes = crypto::random_bytes(length);
  // 256 is a multiple of 32, so the low five bits of a uniform byte are uniform.
  for (char& c : bytes) c = base32_alphabet[static_cast<unsigned char>(c) & 0x1F];
  return bytes;
}

}  // namespace

std::string otpauth_uri(std::string_view secret, std::string_view issuer,
                        std::string_view account_name) {
  std::string uri = "otpauth://totp/";
  uri.append(issuer).append(":").append(account_name);
  uri.append("?secret=").append(secret).append("&issuer=").append(issuer);
  return uri;
}

std::optional<NewSecret> generate_random_secret(std::string_view issuer,
                                                std::string_view account_name) {
  try {
    std::string secret = random_base32(secret_length);
    std::string uri = otpauth_uri(secret, issuer, account_name);
    return NewSecret{std::move(secret), std::move(uri)};
  } catch (const std::exception& e) {
    log_error(std::string("get_current_totp: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace quillet
