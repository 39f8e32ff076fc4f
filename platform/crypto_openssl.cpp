// The crypto interface over OpenSSL's libcrypto (Linux).
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>

#include "platform/crypto.h"

namespace quillet::crypto {
namespace {

[[noreturn]] void throw_openssl(const char* what) {
  const char* reason = ERR_reason_error_string(ERR_get_error());
  throw CryptoError(std::string(what) + " failed: " + (reason ? reason : "unknown reason"));
}

int int_length(std::size_t size, const char* what) {
  if (size > INT_MAX) throw CryptoError(std::string(what) + ": input too long");
  return static_cast<int>(size);
}

template <std::size_t n>
std::array<std::uint8_t, n> hmac(const EVP_MD* md, std::string_view key, std::string_view message,
                                 const char* what) {
  std::array<std::uint8_t, n> mac{};
  unsigned int length = 0;
  if (!HMAC(md, key.data(), int_length(key.size(), what),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(),
            &length) ||
      length != n)
    throw_openssl(what);
  return mac;
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()),
                              int_length(count, "random source")) != 1)
    throw_openssl("random source");
  return bytes;
}

Sha256Digest sha256(std::string_view data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    throw_openssl("SHA-256");
  return digest;
}

Sha1Digest hmac_sha1(std::string_view key, std::string_view message) {
  return hmac<20>(EVP_sha1(), key, message, "HMAC-SHA-1");
}

Sha256Digest hmac_sha256(std::string_view key, std::string_view message) {
  return hmac<32>(EVP_sha256(), key, message, "HMAC-SHA-256");
}

}  // namespace quillet::crypto
