// Form bodies as browsers and the EAs send them. The input is a Content-Type line, "\n",
// then the body. Decoding either gives fields or a FormError, and fields written out
// again (URL-encoded, or multipart with a fresh boundary) decode to the same fields.
#include <algorithm>
#include <cctype>
#include <string>

#include "fuzz/fuzz_check.h"
#include "http/form.h"

using namespace quillet;
using fuzz::require;

namespace {

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string urlencoded(const FieldList& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percent_encode(name) + "=" + percent_encode(value);
  }
  return out;
}

// A boundary that none of the values contains, so the written body is unambiguous.
std::string fresh_boundary(const FieldList& fields) {
  std::string boundary = "fuzzboundary";
  while (std::any_of(fields.begin(), fields.end(),
                     [&](const auto& f) { return f.second.find(boundary) != std::string::npos; }))
    boundary += 'x';
  return boundary;
}

bool quotable(std::string_view name) { return name.find_first_of("\"\r\n") == name.npos; }

Request multipart(const FieldList& fields) {
  const std::string boundary = fresh_boundary(fields);
  Request request;
  request.headers = {{"content-type", "multipart/form-data; boundary=" + boundary}};
  for (const auto& [name, value] : fields)
    request.body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                    "\"\r\n\r\n" + value + "\r\n";
  request.body += "--" + boundary + "--\r\n";
  return request;
}

void check_percent_decode(std::string_view text) {
  for (bool plus : {false, true}) {
    const std::string decoded = percent_decode(text, plus);
    require(decoded.size() <= text.size(), "decoding never grows the text");
    if (text.find('%') == text.npos && !plus) require(decoded == text, "no escape: unchanged");
    require(percent_decode(percent_encode(decoded), plus) == decoded, "encode then decode");
  }
}

void check_fields(const FieldList& fields) {
  require(parse_urlencoded(urlencoded(fields)) == fields, "URL-encoded round trip");
  if (!std::all_of(fields.begin(), fields.end(), [](const auto& f) { return quotable(f.first); }))
    return;
  try {
    require(parse_form(multipart(fields)) == fields, "multipart round trip");
  } catch (const FormError& e) {
    require(false, std::string("the multipart body written here parses: ") + e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  check_percent_decode(input);

  const size_t line_end = input.find('\n');
  Request request;
  request.headers = {{"content-type", std::string(input.substr(0, line_end))}};
  if (line_end != input.npos) request.body = std::string(input.substr(line_end + 1));
  try {
    check_fields(parse_form(request));
  } catch (const FormError&) {
    // A body that cannot be parsed is the caller's 400.
  }
  check_fields(parse_urlencoded(request.body));
  return 0;
}
