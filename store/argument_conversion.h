#pragma once
// Caller-supplied values (from forms and JSON bodies) turned into the integers the tables
// store. A value that does not convert throws DbError, which fails the operation.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quillet {

/// true/false give 1/0, an integer is used unchanged, a real is cut toward zero, a text
/// counts when it spells an integer (blanks around it ignored). Anything else, and values
/// beyond signed 64 bits, throw DbError naming `what`.
std::int64_t to_integer(const Json& value, std::string_view what);

/// The value as a person wrote it: a text as it is, anything else as compact JSON.
std::string argument_text(const Json& value);

}  // namespace quillet
