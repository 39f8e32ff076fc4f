#include "eapackage/template_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/log.h"
#include "platform/platform.h"

namespace quillet {
namespace {

struct FileNotFound {};

// The raw bytes of `path`; throws FileNotFound or std::runtime_error naming `shown`.
std::string read_bytes(const std::filesystem::path& path, const std::string& shown) {
  errno = 0;
  const platform::UniqueFile file = platform::open_file(path, "rb");
  if (!file) {
    if (errno == ENOENT) throw FileNotFound{};
    throw std::runtime_error(shown + ": " + std::strerror(errno));
  }
  std::string bytes;
  char chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) bytes.append(chunk, n);
  if (std::ferror(file.get())) throw std::runtime_error(shown + ": " + std::strerror(errno));
  return bytes;
}

// Length of the well-formed sequence that starts at text[i], or 0.
size_t utf8_sequence_length(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

std::optional<size_t> find_invalid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8_sequence_length(text, i);
    if (length == 0) return i;
    i += length;
  }
  return std::nullopt;
}

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::optional<std::string> read_text_file(const std::filesystem::path& work_dir,
                                          std::string_view file_name) {
  const std::string shown = "route/" + std::string(file_name) + ".txt";
  try {
    std::string bytes = read_bytes(work_dir / "route" / (std::string(file_name) + ".txt"), shown);
    if (auto bad = find_invalid_utf8(bytes)) {
      char detail[64];
      std::snprintf(detail, sizeof detail, " (byte 0x%02X at offset %zu)",
                    static_cast<unsigned char>(bytes[*bad]), *bad);
      throw std::runtime_error(shown + " is not valid UTF-8" + detail);
    }
    return normalize_line_ends(bytes);
  } catch (const FileNotFound&) {
    log_error("read_text_file: File not found.");
  } catch (const std::exception& e) {
    log_error(std::string("read_text_file: ") + e.what() + ".");
  }
  return std::nullopt;
}

}  // namespace quillet
