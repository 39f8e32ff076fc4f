#pragma once
// The hub's log on disk: app.log in the program folder, which the console's log page reads.
// Each line is "LEVEL:YYYY-MM-DD HH:MM:SS message" (the page splits it at the first colon).
// The lines are written by a thread of the file's own, so a slow or stuck disk never holds
// up a request that logs; the file is rotated before it would pass its size limit. A fault
// that lasts repeats its line many times a second (the refresh loop meets it every 50 ms):
// a line already written in the last minute is counted instead, and written again, with
// the count, once the minute has passed.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/log.h"
#include "platform/platform.h"

namespace quillet {

struct LogFileLimits {
  std::uintmax_t max_bytes = 5'000'000;  // no file grows beyond this
  int files = 3;                         // app.log, app.log.1 (older), app.log.2 (oldest)
  std::size_t max_pending = 1'000'000;   // bytes waiting for the disk; beyond, lines are dropped
  std::chrono::seconds quiet{60};        // a line written is not written again for this long
};

class LogFile : public LogSink {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using TimeText = std::function<std::string(std::chrono::system_clock::time_point)>;

  /// Appends to `file` (created when missing) from now on. `time_text` writes the time of
  /// each line as read from `clock`.
  LogFile(std::filesystem::path file, Clock clock, TimeText time_text, LogFileLimits limits = {});
  /// Writes the counts of lines held back and what is still waiting, then ends the
  /// writing thread.
  ~LogFile() override;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  /// Hands one line to the writing thread, or counts it when it was written lately; called
  /// under the log's lock.
  void write(const LogLine& line) override;
  /// Returns once every line handed over before the call is in the file (or was dropped).
  void flush();

 private:
  // A line as last written and how often it came since.
  struct Repeats {
    std::chrono::system_clock::time_point written;
    std::size_t since = 0;
  };

  void queue(std::string text, std::chrono::system_clock::time_point at);
  std::string with_count(const std::string& text, const Repeats& repeats) const;
  void forget_quiet_lines(std::chrono::system_clock::time_point now);
  void run();
  void write_out(const std::string& lines, std::size_t dropped);
  bool open();
  void rotate();
  std::filesystem::path numbered(int n) const;

  const std::filesystem::path file_;
  const Clock clock_;
  const TimeText time_text_;
  const LogFileLimits limits_;

  std::unordered_map<std::string, Repeats> repeats_;  // by whole line; under the log's lock

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::string pending_;       // whole lines, each ending in '\n'
  std::size_t dropped_ = 0;   // lines refused since the last write for want of room
  std::uint64_t handed_ = 0;  // batches taken by the writing thread
  std::uint64_t done_ = 0;    // batches it has finished
  bool stopping_ = false;

  // Used by the writing thread alone.
  platform::UniqueFile out_;
  std::uintmax_t size_ = 0;
  bool warned_ = false;  // a failure to write was reported and has not been mended since

  std::thread writer_;  // last: starts once everything it uses exists
};

/// The hub's app.log in `program_dir`, taking info lines and above while it lives.
class AppLog {
 public:
  explicit AppLog(const std::filesystem::path& program_dir);

 private:
  std::shared_ptr<LogFile> file_;
  LogSinkHandle in_log_;
};

}  // namespace quillet
