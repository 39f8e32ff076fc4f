// Token and secret texts as a stranger can send them (the access_token cookie, a stored
// secret): verifying never crashes, base64url has exactly one spelling per byte string, and
// whatever the hub signs verifies again to the same subject.
#include <chrono>

#include "access/base32.h"
#include "access/base64url.h"
#include "access/token.h"
#include "fuzz/fuzz_check.h"

using namespace quillet;
using fuzz::require;

namespace {

const std::optional<std::string> key = std::string("fuzz-signing-key");
const auto now = std::chrono::system_clock::from_time_t(1709294410);

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void check_base64url(std::string_view text) {
  require(base64url_decode(base64url_encode(text)) == std::string(text), "encoding reads back");
  if (std::optional<std::string> bytes = base64url_decode(text))
    require(base64url_encode(*bytes) == text, "a decoded text is the one spelling of its bytes");
}

void check_round_trip(std::string_view sub) {
  if (!is_ascii(sub)) return;  // JSON text is UTF-8; the hub's subjects are hex digits
  VerifiedToken verified =
      verify_token(sign_token(sub, now + std::chrono::hours(1), key), key, now);
  require(verified.status == TokenStatus::valid, "a signed token verifies");
  require(verified.sub == std::string(sub), "its subject comes back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  VerifiedToken verified = verify_token(text, key, now);
  require(verified.status == TokenStatus::valid || !verified.sub, "only a valid token has a sub");
  check_base64url(text);
  base32_decode(text);
  check_round_trip(text);
  return 0;
}
