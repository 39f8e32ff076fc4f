#include "access/totp_code.h"

#include <stdexcept>

#include "access/base32.h"
#include "core/log.h"
#include "platform/crypto.h"

namespace quillet {

namespace {

std::string big_endian(uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 7; i >= 0; --i, value >>= 8)
    bytes[static_cast<size_t>(i)] = static_cast<char>(value);
  return bytes;
}

std::string compute_totp(std::string_view secret, std::chrono::system_clock::time_point now) {
  std::optional<std::string> key = base32_decode(secret);
  if (!key) throw std::invalid_argument("Base32 string is invalid");
  return hotp_code(*key, static_cast<uint64_t>(totp_step(now)), totp_digits);
}

}  // namespace

int64_t totp_step(std::chrono::system_clock::time_point now) {
  using Step = std::chrono::duration<int64_t, std::ratio<totp_step_seconds>>;
  return std::chrono::floor<Step>(now.time_since_epoch()).count();
}

std::string hotp_code(std::string_view key, uint64_t counter, int digits) {
  if (key.empty()) throw std::invalid_argument("the secret is empty");
  if (digits < 1 || digits > 9) throw std::invalid_argument("a code has 1 to 9 digits");
  crypto::Sha1Digest mac = crypto::hmac_sha1(key, big_endian(counter));
  // Dynamic truncation: 31 bits read from the offset the last nibble names.
  size_t offset = mac[19] & 0x0F;
  uint32_t value =
      (mac[offset] & 0x7Fu) << 24 | mac[offset + 1] << 16 | mac[offset + 2] << 8 | mac[offset + 3];
  std::string code(static_cast<size_t>(digits), '0');
  for (auto digit = code.rbegin(); digit != code.rend(); ++digit, value /= 10)
    *digit = static_cast<char>('0' + value % 10);
  return code;
}

std::optional<std::string> get_current_totp(std::string_view secret,
                                            std::chrono::system_clock::time_point now) {
  try {
    return compute_totp(secret, now);
  } catch (const std::exception& e) {
    log_error(std::string("get_current_totp: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace quillet
