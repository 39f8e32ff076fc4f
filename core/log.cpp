#include "core/log.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace quillet {
namespace {

std::mutex sink_mutex;
std::vector<std::string>* captured = nullptr;

void write_line(std::string_view level, std::string_view message) {
  std::string line;
  line.reserve(level.size() + message.size() + 8);
  line.append(level).append(":root:").append(message);
  std::lock_guard lock(sink_mutex);
  if (captured) {
    captured->push_back(line);
    return;
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void log_error(std::string_view message) { write_line("ERROR", message); }
void log_warning(std::string_view message) { write_line("WARNING", message); }

LogCapture::LogCapture() {
  std::lock_guard lock(sink_mutex);
  captured = new std::vector<std::string>();
}

LogCapture::~LogCapture() {
  std::lock_guard lock(sink_mutex);
  delete captured;
  captured = nullptr;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_mutex);
  return captured ? *captured : std::vector<std::string>{};
}

bool LogCapture::contains(std::string_view line) const {
  auto all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

size_t LogCapture::count_prefix(std::string_view prefix) const {
  auto all = lines();
  return std::count_if(all.begin(), all.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
}

}  // namespace quillet
