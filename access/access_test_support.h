#pragma once
// Shared by the access tests: a login_data table in a temporary folder, a clock the test
// moves, the independent tools (oathtool, Python's jwt) used to cross-check and a token forger.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "access/access_context.h"
#include "access/base64url.h"
#include "access/login_record.h"
#include "access/own_page_action.h"
#include "platform/crypto.h"
#include "store/database.h"
#include "tests/support/temp_dir.h"

namespace quillet::testing {

using std::chrono::system_clock;
using namespace std::chrono_literals;

inline constexpr const char* known_secret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
inline constexpr const char* test_key = "test-signing-key";
inline constexpr const char* own_address = "192.168.5.20";

// oathtool and Python's jwt are Linux programs. A Windows build skips the tests that only
// compare with them; the RFC vectors and the forged tokens run there too.
#ifdef _WIN32
inline constexpr bool linux_tools_available = false;
#else
inline constexpr bool linux_tools_available = true;
#endif
#define SKIP_WITHOUT_LINUX_TOOLS() \
  if (!linux_tools_available) GTEST_SKIP() << "compares with oathtool or Python's jwt (Linux)"

/// Standard output of a shell command; fails the test when it exits non-zero.
inline std::string run_command(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  std::array<char, 512> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
    output.append(buffer.data(), n);
  int status = pclose(pipe.release());
  if (status != 0) throw std::runtime_error("command failed: " + command);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

/// Runs a Python snippet with Debian's interpreter (which has python3-jwt); argv follows.
inline std::string run_python(const std::string& code, const std::string& args = "") {
  return run_command("/usr/bin/python3 -c '" + code + "' " + args);
}

/// Stands in for the console's asking page: names the question and where its button posts.
inline Reply asking_page(const Request& request, const ConfirmationText& text) {
  return html_reply("ask: " + text.title + " [" + text.button + "] -> POST " + request.path);
}

// A token with the given header and claims texts, correctly signed under `key` with HS256,
// so that a malformed one is refused for its own fault and not for its signature.
inline std::string forge_token(const std::string& header, const std::string& claims,
                               const std::string& key) {
  std::string input = base64url_encode(header) + "." + base64url_encode(claims);
  return input + "." + base64url_encode(crypto::as_bytes(crypto::hmac_sha256(key, input)));
}

class AccessTest : public ::testing::Test {
 protected:
  AccessTest() {
    Database database(db);
    database.execute("CREATE TABLE login_data (value TEXT, key TEXT, qr_code TEXT)");
    context.address = {own_address, std::string("http://") + own_address + ":80",
                       std::string("http://") + own_address};
    context.secret_key = test_key;
    context.clock = [clock = now] { return *clock; };
    context.totp_db = db;
  }

  void store_secret(const std::string& secret) {
    Database database(db);
    database.execute(
        "INSERT INTO login_data (value, key, qr_code) VALUES ('totp', ?, ?)",
        {secret, "otpauth://totp/Tarnwick:Quillet?secret=" + secret + "&issuer=Tarnwick"});
  }

  std::string stored_key() { return get_totp_secret_data(db).value().key.value(); }

  TempDir dir;
  std::filesystem::path db = dir.path() / "totp_table.db";
  // 2024-03-01 12:00:10 UTC, ten seconds into a 30-second step.
  std::shared_ptr<system_clock::time_point> now =
      std::make_shared<system_clock::time_point>(system_clock::from_time_t(1709294410));
  AccessContext context;
};

}  // namespace quillet::testing
