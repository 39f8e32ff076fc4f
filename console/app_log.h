#pragma once
// The log viewer's reading of app.log in the program directory, which the hub writes
// (platform/log_file.h); the viewer shows whatever lines it finds there.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quillet {

/// One shown line: the text before its first ":" and the rest.
struct LogEntry {
  std::string level;    // as written, blanks before the colon kept
  std::string message;  // trimmed
  bool operator==(const LogEntry&) const = default;
};

/// {"level", "message"}.
void to_json(Json& json, const LogEntry& entry);

/// The entries of a log text: lines end at CR LF, CR or LF; each line is trimmed and split
/// at its first ":"; a line without one is skipped.
std::vector<LogEntry> parse_app_log(std::string_view text);

/// The log page shows at most this many entries, the newest.
inline constexpr std::size_t shown_log_entries = 2000;

/// The entries as the log page shows them: the newest first, at most shown_log_entries.
std::vector<LogEntry> newest_first(std::vector<LogEntry> entries);

/// The entries of `file`: one INFO entry "Log file not generated yet. Please check back
/// after some activity." when it does not exist. Throws std::runtime_error when it exists
/// but cannot be read or is not valid UTF-8 text.
std::vector<LogEntry> read_app_log(const std::filesystem::path& file);

}  // namespace quillet
