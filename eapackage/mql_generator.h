#pragma once
// Makes the four EA source files from the templates under route/: the server's two
// addresses and three texts of the administrator's choosing are written into them.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/vendor.h"

namespace quillet {

/// The texts the templates carry, replaced in this order (the link placeholder is
/// vendor::web_address, between copyright and not-allowed).
namespace ea_placeholder {
inline constexpr std::string_view copyright = "Develop by Tarnwick";
inline constexpr std::string_view link = vendor::web_address;
inline constexpr std::string_view not_allowed = "This account isn't allowed for copy our trade.";
inline constexpr std::string_view hub_url = "here_is_your_remote_dll_1";
inline constexpr std::string_view hub_url_without_port = "here_is_your_remote_dll_2";
}  // namespace ea_placeholder

/// The generator's own default texts (the copyright differs from its placeholder).
namespace generator_default {
inline constexpr std::string_view copyright = "Developed by Tarnwick";
inline constexpr std::string_view link = vendor::web_address;
inline constexpr std::string_view message = "This account isn't allowed for copy our trade.";
}  // namespace generator_default

/// The administrator's three texts, as the form page names them.
enum class EaText { copyright, link, message };

/// Thrown by `generate_ea_sources` when one of the administrator's texts holds a line break (CR
/// or LF): each text is written inside an MQL string literal, which cannot span lines.
class LineBreakInText : public std::invalid_argument {
 public:
  explicit LineBreakInText(EaText text);
  EaText text() const { return text_; }

 private:
  EaText text_;
};

/// `text` written as the inside of an MQL string literal: `\` and `"` get a backslash,
/// everything else (UTF-8 included) stays as it is. Line breaks are the caller's to refuse.
std::string escape_mql_string(std::string_view text);

/// One generated EA source: its archive entry name and its UTF-8 content.
struct GeneratedFile {
  std::string name;
  std::string content;
};

/// `file_content` after the five replacements, each of every occurrence, left to right,
/// case-sensitive. Absent input gives absent output and logs "mql_replace_strings: {e}".
std::optional<std::string> mql_replace_strings(const std::optional<std::string>& file_content,
                                               std::string_view copyright, std::string_view link,
                                               std::string_view message, std::string_view hub_url,
                                               std::string_view hub_url_without_port);

/// The file `file_name` plus ".mq4"/".mq5" by `terminal` (any letter case) holding
/// `code_text`. Absent after logging "create_mql_file: Invalid terminal type. Use 'mt4' or
/// 'mt5'." or, for an absent text, "create_mql_file: {e}.".
std::optional<GeneratedFile> create_new_files(std::string_view terminal,
                                              const std::optional<std::string>& code_text,
                                              std::string_view file_name);

/// The four generated files in template-table order, reading the templates under
/// `work_dir`; stops at the first template that fails and gives absent (causes logged
/// under "create_mql_file: ", the generator's earlier name).
/// `message`, `copyright` and `link` land inside MQL string literals, so they are escaped
/// with `escape_mql_string`; one holding a line break throws `LineBreakInText` before any
/// template is read.
std::optional<std::vector<GeneratedFile>> generate_ea_sources(
    const std::filesystem::path& work_dir, std::string_view hub_url,
    std::string_view hub_url_without_port, std::string_view message = generator_default::message,
    std::string_view copyright = generator_default::copyright,
    std::string_view link = generator_default::link);

}  // namespace quillet
