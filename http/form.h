#pragma once
// Decoding of query strings, URL-encoded forms and multipart/form-data bodies.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http_types.h"

namespace quillet {

using FieldList = std::vector<std::pair<std::string, std::string>>;

/// Decodes %XX escapes (and '+' as a blank when asked); malformed escapes stay as text.
std::string percent_decode(std::string_view text, bool plus_as_space);

/// Decodes "a=1&b=x+y" ('+' is a blank, %XX decoded); malformed escapes are kept as text.
FieldList parse_urlencoded(std::string_view text);

/// Thrown when a body declared as a form cannot be parsed (replied 400).
struct FormError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The form fields of `request` by its content type: URL-encoded or multipart/form-data;
/// any other content type carries no fields. A trailing NUL byte (terminal clients send
/// their character arrays whole) is dropped before decoding. Throws FormError.
FieldList parse_form(const Request& request);

/// First value of `name` in `fields`, if present.
std::optional<std::string> find_field(const FieldList& fields, std::string_view name);

}  // namespace quillet
