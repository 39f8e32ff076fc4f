#include "core/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quillet {
namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// Every spelling a terminal, a form, a query or a JSON text may use for a whole number.
TEST(ParseWholeNumber, Spellings) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"42", 42},
      {"0", 0},
      {"+042", 42},
      {" +42 ", 42},
      {"-42", -42},
      {" \t-7\n", -7},
      {"\t+0\n", 0},
      {"\v1\f", 1},
      {"\r5\r", 5},
      {"9223372036854775807", int64_max},
      {"-9223372036854775808", int64_min},
      {"9223372036854775808", std::nullopt},  // 2^63
      {"-9223372036854775809", std::nullopt},
      {"00000000000000000000000000042", 42},
      {"+-5", std::nullopt},  // found by fuzzing: once read as -5
      {"-+5", std::nullopt},
      {"++5", std::nullopt},
      {"--5", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"- 5", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"4x2", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"true", std::nullopt},
      {"\xd9\xa1\xd9\xa2", std::nullopt},  // Arabic-Indic digits are not ASCII digits
      {"\xc2\xa0"
       "5",
       std::nullopt},  // nor is a no-break space a blank
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse_whole_number(text), expected) << "'" << text << "'";
}

TEST(IsAsciiDigits, DigitsOnlyWithoutSignOrBlanks) {
  for (const char* text : {"0", "0042", "9223372036854775808"}) EXPECT_TRUE(is_ascii_digits(text));
  for (const char* text : {"", " 1", "1 ", "+1", "-1", "1.0", "\xd9\xa1"})
    EXPECT_FALSE(is_ascii_digits(text)) << "'" << text << "'";
}

TEST(ParseDecimalNumber, PlainAndExponentFormsOnly) {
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
  for (auto [text, want] : cases) EXPECT_EQ(parse_decimal_number(text), want) << "'" << text << "'";
}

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

TEST(Trim, OnlyTheNamedBlanksAtEitherEnd) {
  EXPECT_EQ(trim(" \t\v\f\r\nabc d\n", ascii_whitespace), "abc d");
  EXPECT_EQ(trim(" \tabc\r\n", http_whitespace), "abc\r\n");
  EXPECT_EQ(trim("\v abc", http_whitespace), "\v abc");
  EXPECT_EQ(trim(" \t ", ascii_whitespace), "");
  EXPECT_EQ(trim("", ascii_whitespace), "");
  EXPECT_EQ(trim("xx", ""), "xx");
}

TEST(LetterCase, AsciiLettersOnly) {
  EXPECT_EQ(lower_ascii("EurUSD-09 \xc3\x84"), "eurusd-09 \xc3\x84");
  EXPECT_EQ(upper_ascii("eurUsd-09 \xc3\xa4"), "EURUSD-09 \xc3\xa4");
  EXPECT_TRUE(iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(iequals("content-type", "content-typ"));
  EXPECT_FALSE(iequals("\xc3\x84", "\xc3\xa4"));
}

}  // namespace
}  // namespace quillet
