#include "http/inputs.h"

#include <gtest/gtest.h>

#include "http/http_error.h"

namespace quillet {
namespace {

Json refusal_of(std::string body) {
  Request request;
  request.headers = {{"content-type", "application/json"}};
  request.body = std::move(body);
  try {
    decode_json_body(request);
  } catch (const ValidationError& e) {
    return e.entries;
  }
  return nullptr;
}

std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Found by fuzzing: a number too large for a double escaped the decoder as nlohmann's
// out_of_range and the hub answered 500 "Internal Server Error".
TEST(DecodeJsonBody, NumberBeyondDoubleIsInvalidJsonAtItsPlace) {
  for (const char* body : {"{\"totp\": 1e999}", "{\"totp\": -1e999}"}) {
    const Json entries = refusal_of(body);
    ASSERT_TRUE(entries.is_array()) << body;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["type"], "json_invalid");
    EXPECT_EQ(entries[0]["loc"], Json::array({"body", std::string(body).size() - 2}));
    EXPECT_NE(entries[0]["ctx"]["error"].get<std::string>().find("1e999"), std::string::npos);
  }
}

// A body of a few hundred kilobytes of "[" once crashed the hub: the parsed value was
// copied into the validation reply recursively, one stack frame per level.
TEST(DecodeJsonBody, RefusesDeeplyNestedBodyAsInvalidJson) {
  const Json entries = refusal_of("{\"totp\":" + nested(1'000'000) + "}");
  ASSERT_TRUE(entries.is_array());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["type"], "json_invalid");
  EXPECT_EQ(entries[0]["loc"], Json::array({"body", 7 + max_json_depth}));
  Request request;
  request.headers = {{"content-type", "application/json"}};
  request.body = "{\"totp\":" + nested(max_json_depth - 1, "\"1\"") + "}";
  EXPECT_EQ(decode_json_body(request)->at("totp").size(), 1u);
}

// Positions count characters (code points), as a client holding the text as characters
// counts them; bytes would put every fault after a non-ASCII letter too far on.
TEST(DecodeJsonBody, FaultPositionCountsCharactersNotBytes) {
  struct Case {
    std::string body;
    std::size_t position;
  };
  const Case cases[] = {
      {R"({"name": "Zoë 名前", oops})", 19},                     // byte 24
      {R"({"a": "€", "b": 1e999})", 20},                         // the number's end, byte 22
      {"[\"ü\"," + nested(max_json_depth), 4 + max_json_depth},  // the level too deep
  };
  for (const auto& c : cases) {
    const Json entries = refusal_of(c.body);
    ASSERT_TRUE(entries.is_array()) << c.body;
    EXPECT_EQ(entries[0]["loc"], Json::array({"body", c.position})) << c.body;
  }
}

// A member that is not there was not received: its entry's input is null, not the body.
TEST(ConvertInputs, MissingBodyMemberHasNullInput) {
  RawInputs raw{.body = Json{{"other", 1}}};
  try {
    convert_inputs({body_field("totp", InputType::text)}, raw);
    FAIL() << "no validation failure";
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.entries, Json::parse(R"([{"type":"missing","loc":["body","totp"],)"
                                     R"("msg":"Field required","input":null}])"));
  }
}

}  // namespace
}  // namespace quillet
