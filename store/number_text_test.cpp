#include "store/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillet {
namespace {

TEST(ShortestRealText, FixedInsideTheRangeExponentOutside) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {0.01, "0.01"},
      {2.5, "2.5"},
      {100.0, "100.0"},
      {0.0001, "0.0001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-05, "1e-05"},
      {9.9e-05, "9.9e-05"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e15, "1000000000000000.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {1e-100, "1e-100"},
      {9999999999999998.0, "9999999999999998.0"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(shortest_real_text(value), text) << value;
}

TEST(ParseIntegerText, SignBlanksAndRange) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"42", 42},
      {"+042", 42},
      {" \t-7\n", -7},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"1 2", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"+", std::nullopt},
      {"12a", std::nullopt},
  };
  for (auto [text, want] : cases) EXPECT_EQ(parse_integer_text(text), want) << "'" << text << "'";
}

TEST(ParseDecimalText, PlainAndExponentFormsOnly) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1", 1.0},
      {"1.00", 1.0},
      {"1e0", 1.0},
      {" 0.010 ", 0.01},
      {"+2.5", 2.5},
      {"-2.5E+3", -2500.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"nan", std::nullopt},
      {"1e999", std::nullopt},
      {"", std::nullopt},
      {"1,5", std::nullopt},
      {"0x1p3", std::nullopt},
      {"+-1", std::nullopt},
      {"1e", std::nullopt},
      {"1 .5", std::nullopt},
      {".", std::nullopt},
  };
  for (auto [text, want] : cases) EXPECT_EQ(parse_decimal_text(text), want) << "'" << text << "'";
}

}  // namespace
}  // namespace quillet
