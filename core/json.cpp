#include "core/json.h"

namespace quillet {

std::optional<std::size_t> excess_nesting(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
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
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      ++string_bytes;
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
      ++strings;
    } else if (c == ',' || c == ':' || c == '[' || c == '{') {
      ++slots;
    }
  }
  return per_slot * slots + per_string * strings + 2 * string_bytes;
}

}  // namespace quillet
