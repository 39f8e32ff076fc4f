#include "access/totp_code.h"

#include <liboath/oath.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "core/log.h"

namespace quillet {

namespace {

void check_oath(int rc) {
  if (rc != OATH_OK) throw std::runtime_error(oath_strerror(rc));
}

// liboath wants its init/done pairing around every use.
struct OathSession {
  OathSession() { check_oath(oath_init()); }
  ~OathSession() { oath_done(); }
  OathSession(const OathSession&) = delete;
  OathSession& operator=(const OathSession&) = delete;
};

std::string compute_totp(std::string_view secret, std::chrono::system_clock::time_point now) {
  OathSession session;
  char* raw_key = nullptr;
  size_t key_length = 0;
  check_oath(oath_base32_decode(secret.data(), secret.size(), &raw_key, &key_length));
  std::unique_ptr<char, decltype(&std::free)> key(raw_key, &std::free);
  // An empty key would give a code anyone can compute.
  if (key_length == 0) throw std::runtime_error("the secret is empty");
  auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  char code[7] = {};
  check_oath(oath_totp_generate(key.get(), key_length, static_cast<time_t>(seconds),
                                static_cast<unsigned>(totp_step_seconds), 0, 6, code));
  return code;
}

}  // namespace

int64_t totp_step(std::chrono::system_clock::time_point now) {
  using Step = std::chrono::duration<int64_t, std::ratio<totp_step_seconds>>;
  return std::chrono::floor<Step>(now.time_since_epoch()).count();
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
