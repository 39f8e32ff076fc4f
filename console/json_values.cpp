#include "console/json_values.h"

#include <cmath>
#include <limits>

#include "core/text.h"

namespace quillet {

bool is_empty_json(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  return value.empty();  // list or object
}

std::optional<std::int64_t> json_whole_number(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      if (value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
      return value.get<std::int64_t>();
    case Json::value_t::number_float: {
      // 2^63 is exactly representable; anything at or beyond it does not fit.
      const double whole = std::trunc(value.get<double>());
      if (!(whole >= -0x1p63 && whole < 0x1p63)) return std::nullopt;
      return static_cast<std::int64_t>(whole);
    }
    case Json::value_t::string:
      return parse_whole_number(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> json_whole_number_or_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return json_whole_number(value);
}

std::string json_value_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : dump_json(value);
}

std::string not_an_integer_text(std::string_view what, const Json& value) {
  return std::string(what) + " does not convert to an integer: " + dump_json(value);
}

}  // namespace quillet
