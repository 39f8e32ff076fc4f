#include "platform/dotenv.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/log.h"
#include "platform/platform.h"

namespace quillet {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Reads one statement at a time; a statement is one line, or more when a double- or
// single-quoted value runs over line ends.
class DotenvParser {
 public:
  explicit DotenvParser(std::string_view text) : text_(text) {}

  std::vector<DotenvEntry> entries() {
    std::vector<DotenvEntry> found;
    while (pos_ < text_.size()) {
      const size_t start = pos_;
      skip_blanks();
      if (at_line_end() || peek() == '#') {
        skip_line();
        continue;
      }
      DotenvEntry entry;
      switch (statement(entry)) {
        case Outcome::entry:
          found.push_back(std::move(entry));
          break;
        case Outcome::bare_key:
          break;  // valid, but it assigns nothing
        case Outcome::malformed:
          warn_at(start);
          pos_ = start;
          skip_line();
      }
    }
    return found;
  }

 private:
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\n'; }
  bool at_line_end() const { return pos_ >= text_.size() || is_line_end(text_[pos_]); }
  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }
  void skip_line() {
    while (!at_line_end()) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  }
  void warn_at(size_t start) const {
    const auto line = std::count(text_.begin(), text_.begin() + start, '\n') + 1;
    log_warning(".env: could not parse the statement on line " + std::to_string(line));
  }

  enum class Outcome { entry, bare_key, malformed };

  // Reads KEY=VALUE from pos_ and moves past its line end; a bare key is skipped.
  Outcome statement(DotenvEntry& entry) {
    if (text_.substr(pos_).starts_with("export") && pos_ + 6 < text_.size() &&
        is_blank(text_[pos_ + 6])) {
      pos_ += 6;
      skip_blanks();
    }
    const size_t key_start = pos_;
    while (!at_line_end() && !is_blank(peek()) && peek() != '=') ++pos_;
    entry.key = std::string(text_.substr(key_start, pos_ - key_start));
    skip_blanks();
    if (at_line_end() && !entry.key.empty()) {
      skip_line();
      return Outcome::bare_key;
    }
    if (entry.key.empty() || peek() != '=') return Outcome::malformed;
    ++pos_;
    skip_blanks();
    std::optional<std::string> value = peek() == '\''  ? single_quoted()
                                       : peek() == '"' ? double_quoted()
                                                       : std::optional(bare());
    if (!value) return Outcome::malformed;
    skip_blanks();
    if (peek() == '#') {
      while (!at_line_end()) ++pos_;
    }
    if (!at_line_end()) return Outcome::malformed;
    skip_line();
    entry.value = std::move(*value);
    return Outcome::entry;
  }

  std::optional<std::string> single_quoted() {
    const size_t close = text_.find('\'', pos_ + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string value(text_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    return value;
  }

  std::optional<std::string> double_quoted() {
    std::string value;
    for (size_t i = pos_ + 1; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '"') {
        pos_ = i + 1;
        return value;
      }
      if (c != '\\' || i + 1 == text_.size()) {
        value.push_back(c);
        continue;
      }
      switch (const char next = text_[++i]) {
        case 'n':
          value.push_back('\n');
          break;
        case 't':
          value.push_back('\t');
          break;
        case 'r':
          value.push_back('\r');
          break;
        case '"':
        case '\\':
          value.push_back(next);
          break;
        default:
          value.append({'\\', next});
      }
    }
    return std::nullopt;
  }

  // A bare value runs to the line end; " #" (a hash after a blank) starts a comment.
  std::string bare() {
    const size_t start = pos_;
    size_t end = pos_;
    while (!at_line_end()) {
      if (peek() == '#' && pos_ > start && is_blank(text_[pos_ - 1])) break;
      ++pos_;
      if (!is_blank(text_[pos_ - 1])) end = pos_;
    }
    return std::string(text_.substr(start, end - start));
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<DotenvEntry> parse_dotenv(std::string_view text) {
  return DotenvParser(text).entries();
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start_dir) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(start_dir, ec);
  if (ec) dir = start_dir;
  for (;;) {
    std::filesystem::path candidate = dir / ".env";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    const std::filesystem::path parent = dir.parent_path();
    if (parent == dir) return std::nullopt;
    dir = parent;
  }
}

void load_dotenv(const std::filesystem::path& start_dir) {
  const std::optional<std::filesystem::path> file = find_dotenv(start_dir);
  if (!file) return;
  std::ifstream in(*file, std::ios::binary);
  if (!in) {
    log_warning("could not read " + file->string());
    return;
  }
  std::ostringstream text;
  text << in.rdbuf();
  for (const auto& entry : parse_dotenv(text.str()))
    platform::set_env_if_unset(entry.key, entry.value);
}

}  // namespace quillet
