#include "core/json.h"

namespace quillet {

namespace {

// Follows a JSON text character by character: where each one stands against string literals.
class StringLiterals {
 public:
  enum class Place { outside, opening_quote, inside };  // inside: up to the closing quote

  Place place_of(char c) {
    if (in_string_) {
      if (escaped_)
        escaped_ = false;
      else if (c == '\\')
        escaped_ = true;
      else if (c == '"')
        in_string_ = false;
      return Place::inside;
    }
    in_string_ = c == '"';
    return in_string_ ? Place::opening_quote : Place::outside;
  }

 private:
  bool in_string_ = false, escaped_ = false;
};

using Place = StringLiterals::Place;

}  // namespace

std::optional<std::size_t> excess_nesting(std::string_view text) {
  std::size_t depth = 0;
  StringLiterals literals;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (literals.place_of(c) != Place::outside) continue;
    if (c == '[' || c == '{') {
      if (++depth > max_json_depth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

std::size_t parsed_json_bytes(std::string_view text) {
  // Measured on nlohmann's ordered_json (tests check the bound): a value or member costs up
  // to ~41 bytes with its container's spare room, a string's head ~48, and a long string's
  // characters up to twice their count while it grows.
  constexpr std::size_t per_slot = 48, per_string = 48;
  std::size_t slots = 1, strings = 0, string_bytes = 0;
  StringLiterals literals;
  for (const char c : text) {
    switch (literals.place_of(c)) {
      case Place::inside:
        ++string_bytes;
        break;
      case Place::opening_quote:
        ++strings;
        break;
      case Place::outside:
        if (c == ',' || c == ':' || c == '[' || c == '{') ++slots;
        break;
    }
  }
  return per_slot * slots + per_string * strings + 2 * string_bytes;
}

}  // namespace quillet
