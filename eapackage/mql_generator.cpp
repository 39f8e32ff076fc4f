#include "eapackage/mql_generator.h"

#include <exception>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "eapackage/template_table.h"
#include "eapackage/template_text.h"

namespace quillet {
namespace {

// The generation's error lines keep the generator's earlier name: the logs are read by it.
constexpr std::string_view generation_prefix = "create_mql_file: ";

// Plain-text replacement of every non-overlapping occurrence, scanning left to right;
// text inserted by this call is never searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t hit; (hit = text.find(from, start)) != std::string_view::npos;
       start = hit + from.size()) {
    out.append(text, start, hit - start).append(to);
  }
  out.append(text.substr(start));
  return out;
}

const char* shown_name(EaText text) {
  switch (text) {
    case EaText::copyright:
      return "copyright line";
    case EaText::link:
      return "link";
    case EaText::message:
      return "message for accounts that may not copy";
  }
  return "text";
}

bool holds_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

std::optional<std::string_view> extension_for(std::string_view terminal) {
  if (iequals(terminal, "mt4")) return ".mq4";
  if (iequals(terminal, "mt5")) return ".mq5";
  return std::nullopt;
}

}  // namespace

LineBreakInText::LineBreakInText(EaText text)
    : std::invalid_argument(std::string("the ") + shown_name(text) +
                            " holds a line break; each EA text must be a single line"),
      text_(text) {}

std::string escape_mql_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> mql_replace_strings(const std::optional<std::string>& file_content,
                                               std::string_view copyright, std::string_view link,
                                               std::string_view message, std::string_view hub_url,
                                               std::string_view hub_url_without_port) {
  if (!file_content) {
    log_error("mql_replace_strings: no text to search: the template could not be read");
    return std::nullopt;
  }
  std::string text = replace_all(*file_content, ea_placeholder::copyright, copyright);
  text = replace_all(text, ea_placeholder::link, link);
  text = replace_all(text, ea_placeholder::not_allowed, message);
  text = replace_all(text, ea_placeholder::hub_url, hub_url);
  return replace_all(text, ea_placeholder::hub_url_without_port, hub_url_without_port);
}

std::optional<GeneratedFile> create_new_files(std::string_view terminal,
                                              const std::optional<std::string>& code_text,
                                              std::string_view file_name) {
  auto extension = extension_for(terminal);
  if (!extension) {
    log_error(std::string(generation_prefix) + "Invalid terminal type. Use 'mt4' or 'mt5'.");
    return std::nullopt;
  }
  if (!code_text) {
    log_error(std::string(generation_prefix) +
              "no text to encode: the template could not be read.");
    return std::nullopt;
  }
  // The text was read and validated as UTF-8, so its bytes are already the encoding.
  return GeneratedFile{std::string(file_name) + std::string(*extension), *code_text};
}

std::optional<std::vector<GeneratedFile>> generate_ea_sources(const std::filesystem::path& work_dir,
                                                              std::string_view hub_url,
                                                              std::string_view hub_url_without_port,
                                                              std::string_view message,
                                                              std::string_view copyright,
                                                              std::string_view link) {
  // Checked in the order the form shows the fields, before any template is read.
  const std::pair<EaText, std::string_view> texts[] = {
      {EaText::copyright, copyright}, {EaText::link, link}, {EaText::message, message}};
  for (const auto& [which, text] : texts)
    if (holds_line_break(text)) throw LineBreakInText(which);
  const std::string literal_message = escape_mql_string(message);
  const std::string literal_copyright = escape_mql_string(copyright);
  const std::string literal_link = escape_mql_string(link);
  try {
    std::vector<GeneratedFile> files;
    for (const EaTemplate& row : template_table) {
      auto text = read_text_file(work_dir, row.ori_name);
      auto replaced = mql_replace_strings(text, literal_copyright, literal_link, literal_message,
                                          hub_url, hub_url_without_port);
      auto file = create_new_files(row.terminal, replaced, row.new_name);
      if (!file) return std::nullopt;
      files.push_back(std::move(*file));
    }
    return files;
  } catch (const std::exception& e) {
    log_error(std::string(generation_prefix) + e.what());
    return std::nullopt;
  }
}

}  // namespace quillet
