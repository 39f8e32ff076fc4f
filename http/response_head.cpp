#include "http/response_head.h"

#include <boost/beast/http/status.hpp>
#include <charconv>

namespace quillet {
namespace {

void append_number(std::string& out, std::size_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

void write_response_head(std::string& out, const Reply& reply, unsigned version, bool keep_alive,
                         std::size_t body_length) {
  namespace http = boost::beast::http;
  out.clear();
  out.append("HTTP/");
  append_number(out, version / 10);
  out.push_back('.');
  append_number(out, version % 10);
  out.push_back(' ');
  append_number(out, static_cast<std::size_t>(reply.status));
  out.push_back(' ');
  out.append(http::obsolete_reason(static_cast<http::status>(reply.status)));
  out.append("\r\n");
  if (!reply.content_type.empty()) append_field(out, "Content-Type", reply.content_type);
  for (const auto& [name, value] : reply.headers) append_field(out, name, value);
  out.append("Content-Length: ");
  append_number(out, body_length);
  out.append("\r\n");
  // HTTP/1.1 keeps a connection unless told, HTTP/1.0 closes it unless told.
  if (version >= 11 && !keep_alive) append_field(out, "Connection", "close");
  if (version < 11 && keep_alive) append_field(out, "Connection", "keep-alive");
  out.append("\r\n");
}

}  // namespace quillet
