// The crypto interface over CNG (bcrypt.dll, Windows). Link with bcrypt.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <climits>
#include <cstdio>

#include "platform/crypto.h"

namespace quillet::crypto {
namespace {

[[noreturn]] void throw_status(NTSTATUS status, const char* what) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  throw CryptoError(std::string(what) + " failed: NTSTATUS " + code);
}

ULONG ulong_length(std::size_t size, const char* what) {
  if (size > ULONG_MAX) throw CryptoError(std::string(what) + ": input too long");
  return static_cast<ULONG>(size);
}

// CNG takes non-const buffers it only reads; an empty one still needs a valid address.
PUCHAR input(std::string_view bytes) {
  static UCHAR empty = 0;
  return bytes.empty() ? &empty : reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
}

// Algorithm providers are opened once and shared by every thread, as CNG allows.
class Provider {
 public:
  Provider(LPCWSTR algorithm, ULONG flags, const char* what) : what_(what) {
    status_ = BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, flags);
  }
  ~Provider() {
    if (BCRYPT_SUCCESS(status_)) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  BCRYPT_ALG_HANDLE get() const {
    if (!BCRYPT_SUCCESS(status_)) throw_status(status_, what_);
    return handle_;
  }
  const char* what() const { return what_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
  NTSTATUS status_;
  const char* what_;
};

class HashHandle {
 public:
  // `secret` is the HMAC key; null for a plain digest.
  HashHandle(const Provider& provider, PUCHAR secret, ULONG secret_length) {
    NTSTATUS status =
        BCryptCreateHash(provider.get(), &handle_, nullptr, 0, secret, secret_length, 0);
    if (!BCRYPT_SUCCESS(status)) throw_status(status, provider.what());
  }
  ~HashHandle() { BCryptDestroyHash(handle_); }
  HashHandle(const HashHandle&) = delete;
  HashHandle& operator=(const HashHandle&) = delete;
  BCRYPT_HASH_HANDLE get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

template <std::size_t n>
std::array<std::uint8_t, n> finish(const Provider& provider, const HashHandle& hash,
                                   std::string_view message) {
  NTSTATUS status =
      BCryptHashData(hash.get(), input(message), ulong_length(message.size(), provider.what()), 0);
  if (!BCRYPT_SUCCESS(status)) throw_status(status, provider.what());
  std::array<std::uint8_t, n> out{};
  status = BCryptFinishHash(hash.get(), out.data(), static_cast<ULONG>(out.size()), 0);
  if (!BCRYPT_SUCCESS(status)) throw_status(status, provider.what());
  return out;
}

template <std::size_t n>
std::array<std::uint8_t, n> plain_digest(const Provider& provider, std::string_view message) {
  return finish<n>(provider, HashHandle(provider, nullptr, 0), message);
}

// HMAC pads a short key with zero bytes, so the empty key and a single zero byte give the
// same MAC; CNG is never handed a zero-length secret.
template <std::size_t n>
std::array<std::uint8_t, n> mac(const Provider& provider, std::string_view key,
                                std::string_view message) {
  if (key.empty()) key = std::string_view("\0", 1);
  HashHandle hash(provider, input(key), ulong_length(key.size(), provider.what()));
  return finish<n>(provider, hash, message);
}

const Provider& sha256_provider() {
  static const Provider provider(BCRYPT_SHA256_ALGORITHM, 0, "SHA-256");
  return provider;
}

const Provider& hmac_sha1_provider() {
  static const Provider provider(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, "HMAC-SHA-1");
  return provider;
}

const Provider& hmac_sha256_provider() {
  static const Provider provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG,
                                 "HMAC-SHA-256");
  return provider;
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (count == 0) return bytes;
  NTSTATUS status =
      BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                      ulong_length(count, "random source"), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) throw_status(status, "random source");
  return bytes;
}

Sha256Digest sha256(std::string_view data) { return plain_digest<32>(sha256_provider(), data); }

Sha1Digest hmac_sha1(std::string_view key, std::string_view message) {
  return mac<20>(hmac_sha1_provider(), key, message);
}

Sha256Digest hmac_sha256(std::string_view key, std::string_view message) {
  return mac<32>(hmac_sha256_provider(), key, message);
}

}  // namespace quillet::crypto
