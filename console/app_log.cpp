#include "console/app_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/platform.h"

namespace quillet {
namespace {

void add_entry(std::string_view line, std::vector<LogEntry>& entries) {
  line = trim(line, ascii_whitespace);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  entries.push_back({std::string(line.substr(0, colon)),
                     std::string(trim(line.substr(colon + 1), ascii_whitespace))});
}

std::runtime_error read_failure(const std::filesystem::path& file, std::string_view why) {
  return std::runtime_error("cannot read " + utf8_name(file) + ": " + std::string(why));
}

std::string read_whole_file(const std::filesystem::path& file) {
  const platform::UniqueFile in = platform::open_file(file, "rb");
  if (!in) throw read_failure(file, std::strerror(errno));
  std::string text;
  char buffer[8192];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) text.append(buffer, n);
  if (std::ferror(in.get())) throw read_failure(file, std::strerror(errno));
  return text;
}

// The hub's default code page is UTF-8; bytes that are not text cannot be shown.
void check_utf8(const std::filesystem::path& file, const std::string& text) {
  try {
    (void)Json(text).dump();
  } catch (const Json::type_error& e) {
    throw read_failure(file, "not UTF-8 text (" + std::string(e.what()) + ")");
  }
}

}  // namespace

void to_json(Json& json, const LogEntry& entry) {
  json = Json{{"level", entry.level}, {"message", entry.message}};
}

std::vector<LogEntry> parse_app_log(std::string_view text) {
  std::vector<LogEntry> entries;
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    add_entry(text.substr(0, end), entries);
    if (end == std::string_view::npos) break;
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
  return entries;
}

std::vector<LogEntry> newest_first(std::vector<LogEntry> entries) {
  if (entries.size() > shown_log_entries)
    entries.erase(entries.begin(), entries.end() - shown_log_entries);
  std::reverse(entries.begin(), entries.end());
  return entries;
}

std::vector<LogEntry> read_app_log(const std::filesystem::path& file) {
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found)
    return {{"INFO", "Log file not generated yet. Please check back after some activity."}};
  const std::string text = read_whole_file(file);
  check_utf8(file, text);
  return parse_app_log(text);
}

}  // namespace quillet
