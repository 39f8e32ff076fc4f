#include "access/base32.h"

#include <cstdint>

namespace quillet {

namespace {

constexpr std::size_t group_length = 8;

// The value of a base32 letter (upper case or lower case), or -1.
int letter_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

bool is_whole_quantum(std::size_t letters) {
  return letters == 2 || letters == 4 || letters == 5 || letters == 7 || letters == 8;
}

// Appends the bytes of one group of 8 characters (letters, then "=" padding) to `out`.
bool decode_group(std::string_view group, std::string& out) {
  std::size_t letters = group.find('=');
  if (letters == std::string_view::npos) letters = group_length;
  if (!is_whole_quantum(letters)) return false;
  if (group.find_first_not_of('=', letters) != std::string_view::npos) return false;
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < group_length; ++i) {
    int value = i < letters ? letter_value(group[i]) : 0;
    if (value < 0) return false;
    bits = bits << 5 | static_cast<std::uint64_t>(value);
  }
  for (std::size_t byte = 0; byte < letters * 5 / 8; ++byte)
    out += static_cast<char>(bits >> (32 - 8 * byte) & 0xFF);
  return true;
}

}  // namespace

std::optional<std::string> base32_decode(std::string_view text) {
  std::string chars;
  for (char c : text)
    if (c != ' ') chars += c;
  if (std::size_t tail = chars.size() % group_length; tail != 0) {
    if (!is_whole_quantum(tail)) return std::nullopt;
    chars.append(group_length - tail, '=');
  }
  std::string bytes;
  for (std::size_t at = 0; at < chars.size(); at += group_length)
    if (!decode_group(std::string_view(chars).substr(at, group_length), bytes)) return std::nullopt;
  return bytes;
}

}  // namespace quillet
