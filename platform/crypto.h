#pragma once
// The cryptographic primitives the hub builds its login codes and tokens on, behind one
// interface: OpenSSL on Linux (crypto_openssl.cpp), CNG on Windows (crypto_windows.cpp).
// Byte strings travel as std::string / std::string_view.
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillet::crypto {

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;

/// The system's cryptographic library refused a request (random source, digest or MAC).
struct CryptoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// `count` bytes from the system's cryptographically secure random source; throws
/// CryptoError when the source fails.
std::string random_bytes(std::size_t count);

/// SHA-256 of `data` (FIPS 180-4); throws CryptoError.
Sha256Digest sha256(std::string_view data);

/// HMAC-SHA-1 of `message` under `key` (RFC 2104); throws CryptoError.
Sha1Digest hmac_sha1(std::string_view key, std::string_view message);

/// HMAC-SHA-256 of `message` under `key` (RFC 2104); throws CryptoError.
Sha256Digest hmac_sha256(std::string_view key, std::string_view message);

/// True when `a` and `b` hold the same bytes. The time taken depends on the lengths only,
/// never on where the bytes first differ, so a MAC check reveals nothing of the right one.
bool constant_time_equal(std::string_view a, std::string_view b);

/// The bytes of a digest as a string, for comparing or encoding.
template <std::size_t n>
std::string as_bytes(const std::array<std::uint8_t, n>& digest) {
  return std::string(digest.begin(), digest.end());
}

/// `bytes` as lower-case hexadecimal, two digits a byte.
std::string lower_hex(std::string_view bytes);

}  // namespace quillet::crypto
