#pragma once
// The plain-text toolkit every layer shares: trimming with a named set of blanks, ASCII
// letter case, and the one reading and writing of numbers in text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

/// Space, tab, line feed, vertical tab, form feed and carriage return: what C's isspace
/// takes in the "C" locale.
inline constexpr std::string_view ascii_whitespace = " \t\n\v\f\r";
/// Space and tab: the optional white space HTTP allows around header values and cookies.
inline constexpr std::string_view http_whitespace = " \t";

/// `text` without the characters of `blanks` at either end.
std::string_view trim(std::string_view text, std::string_view blanks);

/// `text` with A-Z turned into a-z; every other byte (UTF-8 included) unchanged.
std::string lower_ascii(std::string_view text);
/// `text` with a-z turned into A-Z; every other byte unchanged.
std::string upper_ascii(std::string_view text);
/// True when `a` and `b` are equal ignoring ASCII letter case (header names and the like).
bool iequals(std::string_view a, std::string_view b);

/// `text` made safe to write as one line: a line feed becomes the two characters \n,
/// every other C0 control character and DEL becomes \xNN (lower-case hex); everything
/// else, UTF-8 and backslashes included, stays as it is.
std::string escape_control_characters(std::string_view text);

/// True when `text` is one or more ASCII digits and nothing else (no sign, no blanks).
bool is_ascii_digits(std::string_view text);

/// The hub's one reading of a whole number: ascii_whitespace around it is ignored; then at
/// most one sign, "+" or "-"; then one or more ASCII digits (leading zeros allowed) and
/// nothing else. The value must fit a signed 64-bit integer. nullopt for anything else:
/// "+-5", "--5", "4x2", "1.0", "true", "" and 2^63 are not whole numbers.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

/// A finite decimal number in plain or exponent form ("2.5", ".5", "5.", "-2.5E+3"):
/// ascii_whitespace around it is ignored, at most one sign, a digit or a point first.
/// nullopt for anything else, including infinity, NaN, hexadecimal and overflow.
std::optional<double> parse_decimal_number(std::string_view text);

/// The shortest digits that read back to `value`: fixed notation with at least one digit
/// after the point for magnitudes in [1e-4, 1e16) and for zero, exponent notation with a
/// sign and two or more exponent digits otherwise (1.0, 0.0001, 1e-05, 1.5e+16, -0.0).
std::string shortest_real_text(double value);

}  // namespace quillet
