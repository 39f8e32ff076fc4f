#pragma once
// The hub's JSON: ordered keys, written compact with non-ASCII as it is.
#include <nlohmann/json.hpp>
#include <string>

namespace quillet {

using Json = nlohmann::ordered_json;

/// Compact UTF-8 text of `value`; invalid UTF-8 in stored text is replaced, never thrown.
inline std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillet
