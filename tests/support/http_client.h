#pragma once
// A real HTTP client (libcurl) for tests that talk to the server on a loopback port.
#include <string>
#include <utility>
#include <vector>

namespace quillet::testing {

struct HttpResult {
  long status = 0;
  std::string body;  // as received (not decompressed unless decompress was asked)
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  /// First header named `name` (lower case), or "" when absent.
  std::string header(const std::string& name) const;
  /// Every value of the header `name` (e.g. all Set-Cookie lines).
  std::vector<std::string> all(const std::string& name) const;
  bool has(const std::string& name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  std::string source_address;        // e.g. "127.0.0.2"; empty: the system's choice
  bool decompress = false;           // let curl undo gzip
};

/// Sends one request and waits for the whole reply; throws on a transport failure.
HttpResult send(const HttpRequest& request);

}  // namespace quillet::testing
