#pragma once
// The console's reading of values in the JSON bodies it parses without a model: what
// counts as empty, and how a value becomes a whole number for the stores.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quillet {

/// Empty as a truth test reads it: null, false, zero, "", [] and {}.
bool is_empty_json(const Json& value);

/// A JSON number with its fraction cut off (toward zero), or a text that parse_whole_number
/// reads; within signed 64 bits. nullopt for anything else, booleans included.
std::optional<std::int64_t> json_whole_number(const Json& value);

/// As json_whole_number, but true and false also count, as 1 and 0 (the switches).
std::optional<std::int64_t> json_whole_number_or_bool(const Json& value);

/// The value as a person wrote it: a text as it is, anything else as compact JSON.
std::string json_value_text(const Json& value);

/// "{what} does not convert to an integer: {value as compact JSON}", the error text of a
/// value that a store column needs as an integer.
std::string not_an_integer_text(std::string_view what, const Json& value);

}  // namespace quillet
