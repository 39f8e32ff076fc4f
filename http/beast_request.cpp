#include "http/beast_request.h"

#include <iterator>

#include "core/text.h"
#include "http/form.h"

namespace quillet {

Request to_request(boost::beast::http::request<boost::beast::http::string_body>& msg,
                   std::string peer) {
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  std::string_view target = req.target;
  size_t q = target.find('?');
  req.path = percent_decode(target.substr(0, q), false);
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  req.headers.reserve(std::distance(msg.begin(), msg.end()));
  for (const auto& field : msg) {
    req.headers.emplace_back(lower_ascii(field.name_string()), std::string(field.value()));
  }
  req.body = std::move(msg.body());
  req.peer_address = std::move(peer);
  return req;
}

}  // namespace quillet
