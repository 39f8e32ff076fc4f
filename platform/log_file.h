#pragma once
// The hub's log on disk: app.log in the program folder, which the console's log page reads.
// Each line is "LEVEL:YYYY-MM-DD HH:MM:SS message" (the page splits it at the first colon).
// The lines are written by a thread of the file's own, so a slow or stuck disk never holds
// up a request that logs; the file is rotated before it would pass its size limit. A fault
// that lasts repeats its line many times a second (the refresh loop meets it every 50 ms):
// a line already written in the last minute is counted instead, and once the minute is
// over a line of its own says how often it came, so no repeat stays unseen for long.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "core/log.h"
#include "platform/platform.h"

namespace quillet {

struct LogFileLimits {
  std::uintmax_t max_bytes = 5'000'000;  // no file grows beyond this while it can be rotated
  int files = 3;                         // app.log, app.log.1 (older), app.log.2 (oldest)
  std::size_t max_pending = 1'000'000;   // bytes waiting for the disk; beyond, lines are dropped
  std::chrono::seconds quiet{60};        // a line written is not written again for this long
};

class LogFile : public LogSink {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using TimeText = std::function<std::string(std::chrono::system_clock::time_point)>;

  /// Appends to `file` (created when missing) from now on. `time_text` writes the time of
  /// each line as read from `clock`. A file that cannot be opened or written is reported
  /// once as a warning on the log; the lines meant for it are lost until it can be.
  LogFile(std::filesystem::path file, Clock clock, TimeText time_text, LogFileLimits limits = {});
  /// Writes the counts still owed and everything waiting, then ends the writing thread.
  ~LogFile() override;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  /// Hands one line to the writing thread, or counts it when it was written lately.
  void write(const LogLine& line) override;
  /// Returns once every line handed over before the call, and every count due by then, is
  /// in the file (or was dropped).
  void flush();

 private:
  using TimePoint = std::chrono::system_clock::time_point;
  // A line as last written and how often it came since.
  struct Repeats {
    TimePoint written;
    std::size_t since = 0;
  };
  using RepeatTable = std::unordered_map<std::string, Repeats>;

  // With `mutex_` held.
  void take(std::string text, TimePoint now);
  void settle_repeats(TimePoint now, bool all);
  void owe_count(const RepeatTable::value_type& entry, TimePoint now);
  void add_pending(std::string_view text, TimePoint at);
  bool has_work() const { return !pending_.empty() || dropped_ > 0; }

  // The writing thread's own.
  void run();
  void write_out(std::string text);
  std::size_t whole_lines_that_fit(const std::string& text, std::size_t start) const;
  bool open();
  bool rotate();
  void warn_once(bool& warned, const std::string& message);
  std::filesystem::path numbered(int n) const;

  const std::filesystem::path file_;
  const Clock clock_;
  const TimeText time_text_;
  const LogFileLimits limits_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  RepeatTable repeats_;       // by whole line
  std::string pending_;       // whole lines, each ending in '\n'
  std::size_t dropped_ = 0;   // lines refused since the last write for want of room
  std::uint64_t handed_ = 0;  // batches taken by the writing thread
  std::uint64_t done_ = 0;    // batches it has finished
  bool stopping_ = false;

  // Used by the writing thread alone.
  platform::UniqueFile out_;
  std::uintmax_t size_ = 0;
  bool write_warned_ = false;   // a failure to open or write was reported, not mended since
  bool rotate_warned_ = false;  // likewise for a failure to rotate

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
