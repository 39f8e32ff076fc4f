#pragma once
// The status line and header block of a reply as the server sends it, written into a
// buffer the connection keeps, so that a reply costs no allocation of its own.
#include <cstddef>
#include <string>

#include "http/http_types.h"

namespace quillet {

/// Replaces `out` with the head of `reply` for a request of HTTP `version` (11 for 1.1):
/// the status line, Content-Type, the reply's own headers in order, Content-Length of
/// `body_length`, and the Connection header that `keep_alive` needs at that version.
void write_response_head(std::string& out, const Reply& reply, unsigned version, bool keep_alive,
                         std::size_t body_length);

}  // namespace quillet
