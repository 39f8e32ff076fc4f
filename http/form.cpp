#include "http/form.h"

#include "core/text.h"

namespace quillet {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lenient on purpose: a stray '%' stays as text, as browsers' own form handling does,
// instead of turning a whole sender post into an error.
}  // namespace

std::string percent_decode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

std::string decode_component(std::string_view s) { return percent_decode(s, true); }

// The value of parameter `name` in a header value such as
// `multipart/form-data; boundary="abc"` or `form-data; name="field"`.
std::optional<std::string> header_param(std::string_view value, std::string_view name) {
  size_t pos = 0;
  while ((pos = value.find(';', pos)) != std::string_view::npos) {
    ++pos;
    while (pos < value.size() && value[pos] == ' ') ++pos;
    size_t eq = value.find('=', pos);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key = lower_ascii(value.substr(pos, eq - pos));
    size_t start = eq + 1;
    std::string result;
    if (start < value.size() && value[start] == '"') {
      size_t end = value.find('"', start + 1);
      if (end == std::string_view::npos) return std::nullopt;
      result = std::string(value.substr(start + 1, end - start - 1));
      pos = end + 1;
    } else {
      size_t end = value.find(';', start);
      result = std::string(value.substr(start, end == std::string_view::npos ? end : end - start));
      while (!result.empty() && result.back() == ' ') result.pop_back();
      pos = start;
    }
    if (key == name) return result;
  }
  return std::nullopt;
}

FieldList parse_multipart(std::string_view body, std::string_view content_type) {
  auto boundary = header_param(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 200)
    throw FormError("multipart body without a usable boundary");
  const std::string delimiter = "--" + *boundary;
  FieldList fields;
  size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) throw FormError("multipart body without its boundary");
  pos += delimiter.size();
  while (true) {
    if (body.substr(pos, 2) == "--") return fields;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") throw FormError("malformed multipart delimiter line");
    pos += 2;
    size_t header_end = body.find("\r\n\r\n", pos);
    if (header_end == std::string_view::npos) throw FormError("multipart part without headers");
    std::string_view head = body.substr(pos, header_end - pos);
    size_t next = body.find("\r\n" + delimiter, header_end + 4);
    if (next == std::string_view::npos) throw FormError("multipart body not terminated");
    std::string_view value = body.substr(header_end + 4, next - header_end - 4);
    std::optional<std::string> name;
    size_t line_start = 0;
    while (line_start <= head.size()) {
      size_t line_end = head.find("\r\n", line_start);
      std::string_view line =
          head.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                     : line_end - line_start);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos &&
          lower_ascii(line.substr(0, colon)) == "content-disposition")
        name = header_param(line.substr(colon + 1), "name");
      if (line_end == std::string_view::npos) break;
      line_start = line_end + 2;
    }
    if (!name) throw FormError("multipart part without a field name");
    fields.emplace_back(*name, std::string(value));
    pos = next + 2 + delimiter.size();
  }
}

}  // namespace

FieldList parse_urlencoded(std::string_view text) {
  FieldList fields;
  size_t start = 0;
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    std::string_view pair =
        text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos)
        fields.emplace_back(decode_component(pair), "");
      else
        fields.emplace_back(decode_component(pair.substr(0, eq)),
                            decode_component(pair.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return fields;
}

FieldList parse_form(const Request& request) {
  std::string_view body = request.body;
  if (!body.empty() && body.back() == '\0') body.remove_suffix(1);
  std::string_view content_type = request.header("content-type").value_or("");
  const std::string type =
      lower_ascii(trim(content_type.substr(0, content_type.find(';')), http_whitespace));
  if (type == "application/x-www-form-urlencoded") return parse_urlencoded(body);
  if (type == "multipart/form-data") return parse_multipart(body, content_type);
  return {};
}

std::optional<std::string> find_field(const FieldList& fields, std::string_view name) {
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace quillet
