#pragma once
// The hub's JSON: ordered keys, written compact with non-ASCII as it is.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

using Json = nlohmann::ordered_json;

/// Compact UTF-8 text of `value`; invalid UTF-8 in stored text is replaced, never thrown.
inline std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

/// `value` as JSON, or null when it has none.
template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

/// Deepest nesting of arrays and objects taken from a client: copying or writing a value
/// recurses once per level, so much deeper input could exhaust a thread's stack.
inline constexpr std::size_t max_json_depth = 200;

/// Byte offset of the first "[" or "{" in JSON text that opens a level beyond
/// max_json_depth (brackets inside strings do not count); nullopt when the text stays
/// within it. The text need not be valid JSON.
std::optional<std::size_t> excess_nesting(std::string_view text);

/// An upper bound of the memory that parsing `text` into a Json takes (the text itself not
/// counted): its values and members, its strings' heads and their characters. The DOM costs
/// 8 to 20 times the text for arrays of small values, so a body is parsed only when this
/// fits what it may use. The text need not be valid JSON.
std::size_t parsed_json_bytes(std::string_view text);

}  // namespace quillet
