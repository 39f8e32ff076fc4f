#include "console/json_values.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// The account number and the switch read JSON alike, except that only the switch takes
// true and false.
TEST(JsonWholeNumber, NumbersAndTextsBooleansOnlyForTheSwitch) {
  struct Case {
    Json value;
    std::optional<std::int64_t> number;
    std::optional<std::int64_t> number_or_bool;
  };
  const Case cases[] = {
      {42, 42, 42},
      {-7, -7, -7},
      {0.9, 0, 0},
      {-1.5, -1, -1},
      {7.9, 7, 7},
      {Json::parse("9007199254740993"), 9007199254740993, 9007199254740993},
      {Json::parse("9223372036854775807"), INT64_MAX, INT64_MAX},
      {Json::parse("9223372036854775808"), std::nullopt, std::nullopt},
      {Json::parse("-9223372036854775808"), INT64_MIN, INT64_MIN},
      {1e300, std::nullopt, std::nullopt},
      {-0x1p63, INT64_MIN, INT64_MIN},
      {0x1p63, std::nullopt, std::nullopt},
      {" +42 ", 42, 42},  // texts are read by parse_whole_number; its table is in core
      {"4x2", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {true, std::nullopt, 1},
      {false, std::nullopt, 0},
      {nullptr, std::nullopt, std::nullopt},
      {Json::array({1}), std::nullopt, std::nullopt},
      {Json::object(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dump_json(c.value));
    EXPECT_EQ(json_whole_number(c.value), c.number);
    EXPECT_EQ(json_whole_number_or_bool(c.value), c.number_or_bool);
  }
}

TEST(IsEmptyJson, AsATruthTestReadsIt) {
  for (const char* empty : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
    EXPECT_TRUE(is_empty_json(Json::parse(empty))) << empty;
  for (const char* given : {"true", "1", "-0.5", "\" \"", "\"0\"", "[0]", "{\"a\":null}"})
    EXPECT_FALSE(is_empty_json(Json::parse(given))) << given;
}

TEST(JsonValueText, TextAsItIsTheRestAsJson) {
  EXPECT_EQ(json_value_text("Ann \"A\""), "Ann \"A\"");
  EXPECT_EQ(json_value_text(5), "5");
  EXPECT_EQ(json_value_text(Json::parse(R"({"a":[1,"x"]})")), R"({"a":[1,"x"]})");
  EXPECT_EQ(not_an_integer_text("enabled", "on"), "enabled does not convert to an integer: \"on\"");
}

}  // namespace
}  // namespace quillet
