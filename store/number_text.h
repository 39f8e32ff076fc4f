#pragma once
// Numbers as the terminals write them and as the hub writes them back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

/// `text` without the blanks (space, tab, line ends, vertical tab, form feed) around it.
std::string_view trim_blanks(std::string_view text);

/// A decimal integer with an optional sign, blanks around it ignored ("+042" is 42);
/// nullopt for anything else, including values beyond signed 64 bits.
std::optional<std::int64_t> parse_integer_text(std::string_view text);

/// A finite decimal number in plain or exponent form with an optional sign, blanks around
/// it ignored; nullopt for anything else, including infinity, NaN and overflow.
std::optional<double> parse_decimal_text(std::string_view text);

/// The shortest digits that read back to `value`: fixed notation with at least one digit
/// after the point for magnitudes in [1e-4, 1e16) and for zero, exponent notation with a
/// sign and two or more exponent digits otherwise (1.0, 0.0001, 1e-05, 1.5e+16, -0.0).
std::string shortest_real_text(double value);

}  // namespace quillet
