#include "core/json.h"

#include <gtest/gtest.h>

#include "core/http_error.h"
#include "core/inputs.h"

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
  EXPECT_EQ(excess_nesting(std::string(50, ']') + nested(max_json_depth + 1)),
            50 + max_json_depth);
}

// A body of a few hundred kilobytes of "[" once crashed the hub: the parsed value was
// copied into the validation reply recursively, one stack frame per level.
TEST(DecodeJsonBody, RefusesDeeplyNestedBodyAsInvalidJson) {
  Request request;
  request.headers = {{"content-type", "application/json"}};
  request.body = "{\"totp\":" + nested(1'000'000) + "}";
  try {
    decode_json_body(request);
    FAIL() << "no validation failure";
  } catch (const ValidationError& e) {
    ASSERT_EQ(e.entries.size(), 1u);
    EXPECT_EQ(e.entries[0]["type"], "json_invalid");
    EXPECT_EQ(e.entries[0]["loc"], Json::array({"body", 7 + max_json_depth}));
  }
  request.body = "{\"totp\":" + nested(max_json_depth - 1, "\"1\"") + "}";
  EXPECT_EQ(decode_json_body(request)->at("totp").size(), 1u);
}

}  // namespace
}  // namespace quillet
