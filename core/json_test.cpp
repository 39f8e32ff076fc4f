#include "core/json.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(ExcessNesting, CountsBracketsOutsideStringsOnly) {
  EXPECT_EQ(excess_nesting(nested(max_json_depth)), std::nullopt);
  EXPECT_EQ(excess_nesting(nested(max_json_depth + 1)), max_json_depth);
  EXPECT_EQ(excess_nesting("{\"a\":" + nested(max_json_depth) + "}"), max_json_depth + 4);
  const std::string brackets_in_text = "[\"" + std::string(1000, '[') + "\\\"{\"]";
  EXPECT_EQ(excess_nesting(brackets_in_text), std::nullopt);
  // Closing brackets never take the count below zero, so they cannot buy depth.
  EXPECT_EQ(excess_nesting(std::string(50, ']') + nested(max_json_depth + 1)), 50 + max_json_depth);
}

}  // namespace
}  // namespace quillet
