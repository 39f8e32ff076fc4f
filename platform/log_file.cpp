#include "platform/log_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/utf8_path.h"

namespace quillet {
namespace {

// More different lines within one quiet time than are worth remembering: all are let go.
constexpr std::size_t most_lines_remembered = 1024;
// A count falls due without a new line to carry it; the writer looks this often.
constexpr std::chrono::seconds count_check{1};

// "ERROR:root:message" comes in; the file holds "ERROR:{time} message".
std::string file_line(std::string_view text, const std::string& time) {
  const std::size_t colon = text.find(':');
  std::string_view level = text.substr(0, colon);
  std::string_view message = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  if (message.starts_with("root:")) message.remove_prefix(5);
  std::string line;
  line.reserve(level.size() + time.size() + message.size() + 3);
  line.append(level).append(":").append(time).append(" ").append(message).push_back('\n');
  return line;
}

}  // namespace

LogFile::LogFile(std::filesystem::path file, Clock clock, TimeText time_text, LogFileLimits limits)
    : file_(std::move(file)),
      clock_(std::move(clock)),
      time_text_(std::move(time_text)),
      limits_(limits),
      writer_([this] { run(); }) {}

LogFile::~LogFile() {
  {
    std::lock_guard lock(mutex_);
    settle_repeats(clock_(), true);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void LogFile::write(const LogLine& line) {
  if (!line.level) return;  // the console window's own lines stay there
  const TimePoint now = clock_();
  {
    std::lock_guard lock(mutex_);
    take(std::string(line.text), now);
  }
  wake_.notify_one();
}

void LogFile::flush() {
  std::unique_lock lock(mutex_);
  settle_repeats(clock_(), false);
  const std::uint64_t wanted = handed_ + (has_work() ? 1 : 0);
  wake_.notify_one();
  written_.wait(lock, [&] { return done_ >= wanted; });
}

void LogFile::take(std::string text, TimePoint now) {
  auto [found, first] = repeats_.try_emplace(std::move(text));
  if (!first) {
    if (now - found->second.written < limits_.quiet) {
      ++found->second.since;
      return;
    }
    owe_count(*found, now);
  }
  found->second = Repeats{now};
  add_pending(found->first, now);
  if (repeats_.size() > most_lines_remembered) settle_repeats(now, true);
}

// Writes what the lines past their quiet time owe and forgets them, so that the next one
// of them is written at once; with `all`, every line whatever its time.
void LogFile::settle_repeats(TimePoint now, bool all) {
  for (auto it = repeats_.begin(); it != repeats_.end();) {
    if (!all && now - it->second.written < limits_.quiet) {
      ++it;
      continue;
    }
    owe_count(*it, now);
    it = repeats_.erase(it);
  }
}

void LogFile::owe_count(const RepeatTable::value_type& entry, TimePoint now) {
  const auto& [text, repeats] = entry;
  if (repeats.since == 0) return;
  const std::string count =
      repeats.since == 1 ? "once more" : std::to_string(repeats.since) + " more times";
  add_pending(text + " (" + count + " since " + time_text_(repeats.written) + ")", now);
}

void LogFile::add_pending(std::string_view text, TimePoint at) {
  std::string line = file_line(text, time_text_(at));
  if (pending_.size() + line.size() > limits_.max_pending) {
    ++dropped_;
    return;
  }
  pending_ += line;
}

void LogFile::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto ready = [this] { return stopping_ || has_work(); };
    if (repeats_.empty())
      wake_.wait(lock, ready);
    else
      wake_.wait_for(lock, count_check, ready);
    settle_repeats(clock_(), false);
    if (!has_work()) {
      if (stopping_) return;  // and all is written
      continue;
    }
    std::string lines;
    lines.swap(pending_);
    // The lines that found no room came after the ones waiting.
    if (const std::size_t dropped = std::exchange(dropped_, 0))
      lines += file_line("WARNING:root:" + std::to_string(dropped) +
                             " log lines were dropped: the log file could not keep up",
                         time_text_(clock_()));
    ++handed_;
    lock.unlock();
    write_out(std::move(lines));
    lock.lock();
    ++done_;
    written_.notify_all();
  }
}

void LogFile::write_out(std::string text) {
  if (!out_ && !open()) return;
  bool can_rotate = true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = whole_lines_that_fit(text, start);
    if (end == start && size_ > 0 && can_rotate) {
      can_rotate = rotate();
      if (!out_) return;
      continue;
    }
    // Past the limit: a line longer than a whole file, or a file that cannot rotate now.
    if (end == start) end = text.find('\n', start) + 1;
    if (std::fwrite(text.data() + start, 1, end - start, out_.get()) != end - start) break;
    size_ += end - start;
    start = end;
  }
  if (std::fflush(out_.get()) != 0 || start < text.size()) {
    const std::string why = std::strerror(errno);
    out_.reset();  // opened afresh with the next lines
    warn_once(write_warned_, "Cannot write the log file " + utf8_name(file_) + ": " + why);
  }
}

// The end of the whole lines from `start` on that the file still has room for.
std::size_t LogFile::whole_lines_that_fit(const std::string& text, std::size_t start) const {
  std::size_t end = start;
  while (end < text.size()) {
    const std::size_t next = text.find('\n', end) + 1;
    if (size_ + (next - start) > limits_.max_bytes) break;
    end = next;
  }
  return end;
}

bool LogFile::open() {
  out_ = platform::open_file(file_, "ab");
  if (!out_) {
    const std::string why = std::strerror(errno);
    warn_once(write_warned_, "Cannot open the log file " + utf8_name(file_) + ": " + why +
                                 "; the hub goes on, and its log page shows no new entries"
                                 " until the file can be written");
    return false;
  }
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file_, error);
  size_ = error ? 0 : size;
  write_warned_ = false;
  return true;
}

std::filesystem::path LogFile::numbered(int n) const {
  std::filesystem::path path = file_;
  path += "." + std::to_string(n);
  return path;
}

// app.log becomes app.log.1, app.log.1 becomes app.log.2, ...; the oldest goes. An app.log
// that cannot be moved (on Windows, while another program holds it open) is opened again
// as it stands; false then, and the caller writes on past the limit.
bool LogFile::rotate() {
  out_.reset();
  std::error_code moved;
  if (limits_.files > 1) {
    std::error_code ignored;  // a gap in the numbered files is no fault
    std::filesystem::remove(numbered(limits_.files - 1), ignored);
    for (int n = limits_.files - 2; n >= 1; --n)
      std::filesystem::rename(numbered(n), numbered(n + 1), ignored);
    std::filesystem::rename(file_, numbered(1), moved);
  } else {
    std::filesystem::remove(file_, moved);
  }
  if (moved)
    warn_once(rotate_warned_, "Cannot rotate the log file " + utf8_name(file_) + ": " +
                                  moved.message() + "; it grows past its limit until it can");
  else
    rotate_warned_ = false;
  return open() && !moved;
}

void LogFile::warn_once(bool& warned, const std::string& message) {
  if (!std::exchange(warned, true)) log_warning(message);
}

AppLog::AppLog(const std::filesystem::path& program_dir)
    : file_(std::make_shared<LogFile>(
          program_dir / "app.log", [] { return std::chrono::system_clock::now(); },
          platform::local_time_text)),
      in_log_(add_log_sink(file_, LogFilter{.minimum = LogLevel::info})) {}

}  // namespace quillet
