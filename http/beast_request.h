#pragma once
// The one conversion from a parsed Beast message to the pipeline's plain Request, shared
// by the server and the request fuzzer so both exercise the same code.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>

#include "http/http_types.h"

namespace quillet {

/// The request with its percent-decoded path, raw query, lower-cased header names, body
/// (moved out of `msg`) and the client's `peer` address.
Request to_request(boost::beast::http::request<boost::beast::http::string_body>& msg,
                   std::string peer);

}  // namespace quillet
