#include "store/argument_conversion.h"

#include <cmath>
#include <limits>

#include "core/text.h"
#include "store/database.h"

namespace quillet {
namespace {

[[noreturn]] void not_an_integer(const Json& value, std::string_view what) {
  throw DbError(std::string(what) + " does not convert to an integer: " + dump_json(value));
}

std::int64_t real_to_integer(double value, const Json& original, std::string_view what) {
  double cut = std::trunc(value);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double limit = 9223372036854775808.0;
  if (!std::isfinite(cut) || cut >= limit || cut < -limit) not_an_integer(original, what);
  return static_cast<std::int64_t>(cut);
}

}  // namespace

std::int64_t to_integer(const Json& value, std::string_view what) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        not_an_integer(value, what);
      }
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float:
      return real_to_integer(value.get<double>(), value, what);
    case Json::value_t::string:
      if (auto parsed = parse_whole_number(value.get_ref<const std::string&>())) return *parsed;
      not_an_integer(value, what);
    default:
      not_an_integer(value, what);
  }
}

std::string argument_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : dump_json(value);
}

}  // namespace quillet
