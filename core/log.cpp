#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "core/text.h"

namespace quillet {
namespace {

// Error and warning lines on standard error, plain lines on standard output, each written
// whole and flushed at once.
class StandardStreams : public LogSink {
 public:
  void write(const LogLine& line) override {
    std::FILE* out = line.level ? stderr : stdout;
    std::string whole;
    whole.reserve(line.text.size() + 1);
    whole.append(line.text).push_back('\n');
    std::fwrite(whole.data(), 1, whole.size(), out);
    std::fflush(out);
  }
};

struct Entry {
  std::shared_ptr<LogSink> sink;
  LogFilter filter;
};

bool takes(const LogFilter& filter, const LogLine& line) {
  return line.level ? *line.level >= filter.minimum : filter.plain;
}

struct Sinks {
  std::mutex mutex;
  std::vector<Entry> entries{{std::make_shared<StandardStreams>(), {LogLevel::warning, true}}};
  std::vector<std::vector<Entry>> suspended;  // set aside by the captures alive, innermost last
  std::atomic<bool> info_taken{false};

  // Called with `mutex` held whenever `entries` changes.
  void entries_changed() {
    info_taken = std::any_of(entries.begin(), entries.end(),
                             [](const Entry& e) { return e.filter.minimum == LogLevel::info; });
  }
};

Sinks& sinks() {
  static Sinks all;
  return all;
}

// Escaped here, before any sink, so that no message (a posted text inside an error) can
// start a line of its own in any of them.
void write_line(std::optional<LogLevel> level, std::string_view text) {
  Sinks& all = sinks();
  const std::string escaped = escape_control_characters(text);
  const LogLine line{level, escaped};
  std::lock_guard lock(all.mutex);
  for (const Entry& entry : all.entries)
    if (takes(entry.filter, line)) entry.sink->write(line);
}

void write_log(LogLevel level, std::string_view name, std::string_view message) {
  std::string text;
  text.reserve(name.size() + message.size() + 6);
  text.append(name).append(":root:").append(message);
  write_line(level, text);
}

void remove_sink(std::vector<Entry>& entries, const std::shared_ptr<LogSink>& sink) {
  std::erase_if(entries, [&](const Entry& e) { return e.sink == sink; });
}

}  // namespace

void log_error(std::string_view message) { write_log(LogLevel::error, "ERROR", message); }
void log_warning(std::string_view message) { write_log(LogLevel::warning, "WARNING", message); }
void log_info(std::string_view message) {
  if (sinks().info_taken) write_log(LogLevel::info, "INFO", message);
}
void log_plain(std::string_view text) { write_line(std::nullopt, text); }

LogSinkHandle add_log_sink(std::shared_ptr<LogSink> sink, LogFilter filter) {
  Sinks& all = sinks();
  std::lock_guard lock(all.mutex);
  all.entries.push_back({sink, filter});
  all.entries_changed();
  return LogSinkHandle(std::move(sink));
}

LogSinkHandle::LogSinkHandle(LogSinkHandle&& other) noexcept : sink_(std::move(other.sink_)) {}

LogSinkHandle::~LogSinkHandle() {
  if (!sink_) return;
  Sinks& all = sinks();
  std::lock_guard lock(all.mutex);
  remove_sink(all.entries, sink_);
  for (auto& set_aside : all.suspended) remove_sink(set_aside, sink_);
  all.entries_changed();
}

struct LogCapture::Kept : LogSink {
  std::vector<std::pair<std::optional<LogLevel>, std::string>> lines;  // guarded by the log
  void write(const LogLine& line) override { lines.emplace_back(line.level, line.text); }
};

LogCapture::LogCapture() : kept_(std::make_shared<Kept>()) {
  Sinks& all = sinks();
  std::lock_guard lock(all.mutex);
  all.suspended.push_back(std::exchange(all.entries, {{kept_, {LogLevel::info, true}}}));
  all.entries_changed();
}

LogCapture::~LogCapture() {
  Sinks& all = sinks();
  std::lock_guard lock(all.mutex);
  all.entries = std::move(all.suspended.back());
  all.suspended.pop_back();
  all.entries_changed();
}

std::vector<std::string> LogCapture::lines(LogLevel minimum) const {
  std::lock_guard lock(sinks().mutex);
  std::vector<std::string> found;
  for (const auto& [level, text] : kept_->lines)
    if (level && *level >= minimum) found.push_back(text);
  return found;
}

std::vector<std::string> LogCapture::plain_lines() const {
  std::lock_guard lock(sinks().mutex);
  std::vector<std::string> found;
  for (const auto& [level, text] : kept_->lines)
    if (!level) found.push_back(text);
  return found;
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
