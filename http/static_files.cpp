#include "http/static_files.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "core/utf8_path.h"

namespace quillet {

// Files up to this size are sent whole; larger ones count as streamed (compressed
// whatever their size), the way a chunked file reply would be.
constexpr std::uintmax_t whole_file_limit = 64 * 1024;

StaticFiles::StaticFiles(std::filesystem::path dir) : dir_(std::move(dir)) {
  if (!std::filesystem::is_directory(dir_))
    throw std::runtime_error("Directory '" + utf8_name(dir_) + "' does not exist");
  dir_ = std::filesystem::canonical(dir_);
}

std::string content_type_for(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".map", "application/json"}};
  auto it = types.find(file.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

Reply StaticFiles::serve(const Request& request, std::string_view rel) const {
  if (request.method != "GET" && request.method != "HEAD")
    throw HttpError(405, "Method Not Allowed", {{"allow", "GET, HEAD"}});
  const HttpError not_found(404, "Not Found");
  const std::filesystem::path relative = path_from_utf8(rel);
  if (rel.empty() || relative.is_absolute()) throw not_found;
  for (const auto& part : relative)
    if (part == "..") throw not_found;
  std::error_code ec;
  auto file = std::filesystem::weakly_canonical(dir_ / relative, ec);
  if (ec) throw not_found;
  auto [end, _] = std::mismatch(dir_.begin(), dir_.end(), file.begin(), file.end());
  if (end != dir_.end() || !std::filesystem::is_regular_file(file, ec)) throw not_found;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw not_found;
  std::ostringstream content;
  content << in.rdbuf();
  Reply reply{200, content_type_for(file), std::move(content).str(), {}, false};
  reply.streamed = reply.body.size() > whole_file_limit;
  return reply;
}

}  // namespace quillet
