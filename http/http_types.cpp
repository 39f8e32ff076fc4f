#include "http/http_types.h"

namespace quillet {

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

std::optional<std::string> Request::cookie(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (!iequals(k, "cookie")) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view pair = trim(rest.substr(0, semi), http_whitespace);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (trim(pair.substr(0, eq), http_whitespace) != name) continue;
      std::string_view value = trim(pair.substr(eq + 1), http_whitespace);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

Reply json_reply(const Json& body, int status) {
  return Reply{status, "application/json", dump_json(body), {}, false};
}

Reply text_reply(std::string body, int status) {
  return Reply{status, "text/plain; charset=utf-8", std::move(body), {}, false};
}

Reply html_reply(std::string body, int status) {
  return Reply{status, "text/html; charset=utf-8", std::move(body), {}, false};
}

Reply redirect_reply(std::string location, int status) {
  Reply r{status, "", "", {}, false};
  r.headers.emplace_back("location", std::move(location));
  return r;
}

Reply download_reply(std::string bytes, std::string content_type, std::string_view filename) {
  Reply r{200, std::move(content_type), std::move(bytes), {}, true};
  r.headers.emplace_back("content-disposition",
                         "attachment; filename=\"" + std::string(filename) + "\"");
  return r;
}

Reply error_reply(const HttpError& error) {
  Reply r = json_reply(Json{{"message", error.detail}}, error.status);
  r.headers = error.headers;
  return r;
}

}  // namespace quillet
