#pragma once
// Small text helpers every layer shares.
#include <string_view>

namespace quillet {

/// Case-insensitive ASCII comparison of header names and the like.
bool iequals(std::string_view a, std::string_view b);

}  // namespace quillet
