#include "platform/log_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/utf8_path.h"

namespace quillet {
namespace {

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
  for (const auto& [text, repeats] : repeats_)
    if (repeats.since > 0) queue(with_count(text, repeats), clock_());
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void LogFile::write(const LogLine& line) {
  if (!line.level) return;  // the console window's own lines stay there
  const auto now = clock_();
  auto [found, first] = repeats_.try_emplace(std::string(line.text));
  Repeats& repeats = found->second;
  if (!first && now - repeats.written < limits_.quiet) {
    ++repeats.since;
    return;
  }
  std::string text = first ? found->first : with_count(found->first, repeats);
  repeats = Repeats{now};
  queue(std::move(text), now);
  if (repeats_.size() > 256) forget_quiet_lines(now);
}

std::string LogFile::with_count(const std::string& text, const Repeats& repeats) const {
  if (repeats.since == 0) return text;
  const std::string count =
      repeats.since == 1 ? "once more" : std::to_string(repeats.since) + " more times";
  return text + " (" + count + " since " + time_text_(repeats.written) + ")";
}

// Lines not seen for a while need no place in the table; what they still owe is written.
// So many different lines within the quiet time that the table stays large: all go.
void LogFile::forget_quiet_lines(std::chrono::system_clock::time_point now) {
  const bool all = repeats_.size() > 1024;
  for (auto it = repeats_.begin(); it != repeats_.end();) {
    if (!all && now - it->second.written < limits_.quiet) {
      ++it;
      continue;
    }
    if (it->second.since > 0) queue(with_count(it->first, it->second), now);
    it = repeats_.erase(it);
  }
}

void LogFile::queue(std::string text, std::chrono::system_clock::time_point at) {
  std::string line = file_line(text, time_text_(at));
  {
    std::lock_guard lock(mutex_);
    if (pending_.size() + line.size() > limits_.max_pending) {
      ++dropped_;
      return;
    }
    pending_ += line;
  }
  wake_.notify_one();
}

void LogFile::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t wanted = handed_ + (pending_.empty() && dropped_ == 0 ? 0 : 1);
  wake_.notify_one();
  written_.wait(lock, [&] { return done_ >= wanted; });
}

void LogFile::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty() || dropped_ > 0; });
    if (pending_.empty() && dropped_ == 0) return;  // stopping, and all is written
    std::string lines;
    lines.swap(pending_);
    const std::size_t dropped = std::exchange(dropped_, 0);
    ++handed_;
    lock.unlock();
    write_out(lines, dropped);
    lock.lock();
    ++done_;
    written_.notify_all();
  }
}

void LogFile::write_out(const std::string& lines, std::size_t dropped) {
  std::string text = lines;
  // The lines that found no room came after the ones waiting.
  if (dropped > 0)
    text += file_line("WARNING:root:" + std::to_string(dropped) +
                          " log lines were dropped: the log file could not keep up",
                      time_text_(clock_()));
  if (!out_ && !open()) return;
  // Line by line only where a rotation falls; otherwise one write for the whole batch.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size()) {
      const std::size_t next = text.find('\n', end) + 1;
      if (size_ + (next - start) > limits_.max_bytes && (size_ > 0 || end > start)) break;
      end = next;
    }
    if (end == start) {
      rotate();
      if (!out_) return;
      continue;
    }
    if (std::fwrite(text.data() + start, 1, end - start, out_.get()) != end - start) break;
    size_ += end - start;
    start = end;
  }
  if (std::fflush(out_.get()) != 0 || start < text.size()) {
    const std::string why = std::strerror(errno);
    out_.reset();  // opened afresh with the next lines
    if (!std::exchange(warned_, true))
      log_warning("Cannot write the log file " + utf8_name(file_) + ": " + why);
  }
}

bool LogFile::open() {
  out_ = platform::open_file(file_, "ab");
  if (!out_) {
    const std::string why = std::strerror(errno);
    if (!std::exchange(warned_, true))
      log_warning("Cannot open the log file " + utf8_name(file_) + ": " + why);
    return false;
  }
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file_, error);
  size_ = error ? 0 : size;
  warned_ = false;
  return true;
}

std::filesystem::path LogFile::numbered(int n) const {
  std::filesystem::path path = file_;
  path += "." + std::to_string(n);
  return path;
}

// app.log becomes app.log.1, app.log.1 becomes app.log.2, ...; the oldest goes.
void LogFile::rotate() {
  out_.reset();
  std::error_code ignored;
  std::filesystem::remove(numbered(limits_.files - 1), ignored);
  for (int n = limits_.files - 2; n >= 1; --n)
    std::filesystem::rename(numbered(n), numbered(n + 1), ignored);
  if (limits_.files > 1)
    std::filesystem::rename(file_, numbered(1), ignored);
  else
    std::filesystem::remove(file_, ignored);
  open();
}

AppLog::AppLog(const std::filesystem::path& program_dir)
    : file_(std::make_shared<LogFile>(
          program_dir / "app.log", [] { return std::chrono::system_clock::now(); },
          platform::local_time_text)),
      in_log_(add_log_sink(file_, LogFilter{.minimum = LogLevel::info})) {}

}  // namespace quillet
