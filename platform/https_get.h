#pragma once
// One HTTPS GET with the certificate checked and the whole exchange bounded in time: libcurl
// on Linux (https_get_curl.cpp), WinHTTP on Windows (https_get_winhttp.cpp).
#include <chrono>
#include <optional>
#include <string>

namespace quillet::platform {

struct HttpsGetOptions {
  /// PEM file of the CA that verifies the server (Linux only: tests use it for their own
  /// server); empty: the system's certificate store. Windows refuses a non-empty one.
  std::string ca_file;
  /// The exchange, redirects included, gives up after about this long.
  std::chrono::milliseconds time_limit{5000};
};

struct HttpsReply {
  long status = 0;  // the final status, after redirects
  std::string body;
};

/// The final reply, or the client's reason why there is none.
struct HttpsGetResult {
  std::optional<HttpsReply> reply;
  std::string error;  // set exactly when `reply` is empty
};

/// GETs `url` (UTF-8) over HTTPS only, redirects followed (HTTPS only), the server's
/// certificate and host name verified. No headers of our own; the body is kept as sent.
HttpsGetResult https_get(const std::string& url, const HttpsGetOptions& options = {});

}  // namespace quillet::platform
