#pragma once
// Paths to and from the hub's UTF-8 texts. A Windows path is UTF-16 inside, and its narrow
// string() uses the ANSI code page, which throws on a folder name outside it; these
// conversions hold every name on both systems.
#include <filesystem>
#include <string>
#include <string_view>

namespace quillet {

/// The path as UTF-8 text, for messages and for libraries that take UTF-8 file names.
inline std::string utf8_name(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

/// Same, with '/' between the names on every system.
inline std::string generic_utf8_name(const std::filesystem::path& path) {
  const std::u8string name = path.generic_u8string();
  return std::string(name.begin(), name.end());
}

/// The path a UTF-8 text names.
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace quillet
