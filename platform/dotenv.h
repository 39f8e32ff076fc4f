#pragma once
// The one setting, SECRET_KEY, may come from a .env file instead of the environment.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

/// One KEY=VALUE entry of a .env file, with quotes and escapes already undone.
struct DotenvEntry {
  std::string key;
  std::string value;
  bool operator==(const DotenvEntry&) const = default;
};

/// Entries of .env text in file order: comments, blank lines and bare keys are skipped,
/// `export ` is allowed, values may be single-quoted (literal), double-quoted (\n, \t, \r,
/// \", \\ undone; may span lines) or bare (cut at " #"). Lines that cannot be read as an
/// entry are skipped with a warning naming their line number, never their text.
std::vector<DotenvEntry> parse_dotenv(std::string_view text);

/// The first .env (a regular file) in `start_dir` or one of its parents; nullopt if none.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start_dir);

/// Loads the .env that find_dotenv finds:
/// each entry sets its variable unless the environment already has it. No file: nothing
/// happens; a file that cannot be read gives a warning.
void load_dotenv(const std::filesystem::path& start_dir);

}  // namespace quillet
