#pragma once
// Plain request and reply values: what the pipeline and every route work with, so that
// only the server's own files need Asio and Beast.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/text.h"
#include "http/http_error.h"

namespace quillet {

struct Request {
  std::string method;        // "GET", "POST", ...
  std::string target;        // as received: path and query
  std::string path;          // percent-decoded path, without the query
  std::string query;         // raw query string, without "?"
  HeaderList headers;        // names in lower case, in arrival order
  std::string body;          // whole body, transfer coding removed
  std::string peer_address;  // client's IP address as text, e.g. "127.0.0.2"
  bool cross_origin = true;  // false when its route lets no other site's page read replies
  bool compressible = true;  // false when its route's callers cannot decode gzip

  /// Value of the first header named `name` (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
  /// Value of the cookie `name` from the Cookie headers, if present (may be empty).
  std::optional<std::string> cookie(std::string_view name) const;
};

struct Reply;
/// Hands a late reply over to the server: called exactly once, from any thread.
using DeliverReply = std::function<void(Reply)>;
/// A reply still to come: the server starts it once the route has returned, giving it
/// the DeliverReply of this request, and holds no thread while it waits.
using LateReply = std::function<void(DeliverReply)>;

struct Reply {
  int status = 200;
  std::string content_type;  // e.g. "application/json"; empty: no Content-Type header
  std::string body;
  HeaderList headers;     // further headers; Set-Cookie may repeat
  bool streamed = false;  // sent in pieces by nature: compressed whatever its size
  LateReply later;        // set by a route whose answer is not ready yet
};

/// 200 (or `status`) application/json with the compact body.
Reply json_reply(const Json& body, int status = 200);
/// text/plain; charset=utf-8.
Reply text_reply(std::string body, int status = 200);
/// text/html; charset=utf-8.
Reply html_reply(std::string body, int status = 200);
/// Empty-bodied redirect to `location` with `status` (302, 303, 307).
Reply redirect_reply(std::string location, int status);
/// A download: `content_type`, Content-Disposition attachment with `filename`; streamed.
Reply download_reply(std::string bytes, std::string content_type, std::string_view filename);
/// The JSON error body {"message": detail} for an HTTP error, with its headers.
Reply error_reply(const HttpError& error);

}  // namespace quillet
