#pragma once
// One log for the whole hub. Log lines carry a level and Python's "LEVEL:root:" prefix
// ("ERROR:root:{message}"); plain lines are what the hub's console window shows as they
// stand (the greeting, the port-clearing line, a few route notes). Every line goes to the
// sinks: by default error and warning lines to standard error, plain lines to standard
// output, info lines nowhere. Control characters in a line are escaped
// (escape_control_characters), so that each line stays one line in every sink.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

enum class LogLevel { info, warning, error };

/// Writes "ERROR:root:{message}" as one line.
void log_error(std::string_view message);
/// Writes "WARNING:root:{message}" as one line.
void log_warning(std::string_view message);
/// Writes "INFO:root:{message}" as one line; costs one check when no sink takes info.
void log_info(std::string_view message);
/// Writes `text` as one plain line: no level, no prefix.
void log_plain(std::string_view text);

/// One line on its way out; `text` is the whole line without its newline.
struct LogLine {
  std::optional<LogLevel> level;  // absent: a plain line
  std::string_view text;
};

/// Somewhere lines go. Called under the log's lock, one whole line at a time, so a sink
/// needs no lock of its own.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogLine& line) = 0;
};

/// The lines a sink takes: log lines at `minimum` or above, and plain lines when `plain`.
struct LogFilter {
  LogLevel minimum = LogLevel::warning;
  bool plain = false;
};

/// Keeps a sink in the log for as long as it lives.
class LogSinkHandle {
 public:
  LogSinkHandle(const LogSinkHandle&) = delete;
  LogSinkHandle& operator=(const LogSinkHandle&) = delete;
  LogSinkHandle(LogSinkHandle&& other) noexcept;
  LogSinkHandle& operator=(LogSinkHandle&&) = delete;
  ~LogSinkHandle();

 private:
  friend LogSinkHandle add_log_sink(std::shared_ptr<LogSink>, LogFilter);
  explicit LogSinkHandle(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}
  std::shared_ptr<LogSink> sink_;
};

/// Adds `sink` beside the standard streams, taking the lines `filter` lets through.
[[nodiscard]] LogSinkHandle add_log_sink(std::shared_ptr<LogSink> sink, LogFilter filter);

/// Takes the place of every sink while it lives (tests) and keeps what is written.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  /// The log lines at `minimum` or above seen so far, such as
  /// "ERROR:root:get_all_orders: no such table".
  std::vector<std::string> lines(LogLevel minimum = LogLevel::warning) const;
  /// The plain lines seen so far.
  std::vector<std::string> plain_lines() const;
  /// True when some log line (warning or above) equals `line` exactly.
  bool contains(std::string_view line) const;
  /// Number of log lines (warning or above) that start with `prefix`.
  size_t count_prefix(std::string_view prefix) const;

 private:
  struct Kept;
  std::shared_ptr<Kept> kept_;
};

}  // namespace quillet
