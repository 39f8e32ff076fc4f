#pragma once
// Reading an EA template as UTF-8 text with LF line ends.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

/// The whole text of "route/{file_name}.txt" under `work_dir`, validated as UTF-8, with
/// CR LF and CR turned into LF and a leading byte-order mark kept. Absent after logging
/// "read_text_file: File not found." or "read_text_file: {e}." for any other failure.
std::optional<std::string> read_text_file(const std::filesystem::path& work_dir,
                                          std::string_view file_name);

/// Offset of the first byte that does not start a well-formed UTF-8 sequence, if any
/// (overlong forms, surrogates and code points above U+10FFFF count as malformed).
std::optional<size_t> find_invalid_utf8(std::string_view text);

/// `text` with every CR LF and every lone CR replaced by LF.
std::string normalize_line_ends(std::string_view text);

}  // namespace quillet
