#pragma once
// One logger for the whole hub: errors and warnings go to standard error as
// "ERROR:root:{message}" / "WARNING:root:{message}"; info lines go nowhere.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

/// Writes "ERROR:root:{message}" as one line to the current sink (stderr by default).
void log_error(std::string_view message);
/// Writes "WARNING:root:{message}" as one line to the current sink.
void log_warning(std::string_view message);
/// Info lines are written nowhere; kept so call sites say what happened.
inline void log_info(std::string_view) {}

/// Collects every log line written while it lives (tests); restores stderr afterwards.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  /// The full lines seen so far, such as "ERROR:root:get_all_orders: no such table".
  std::vector<std::string> lines() const;
  /// True when some line equals `line` exactly.
  bool contains(std::string_view line) const;
  /// Number of lines that start with `prefix`.
  size_t count_prefix(std::string_view prefix) const;
};

}  // namespace quillet
