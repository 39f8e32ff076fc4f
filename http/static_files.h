#pragma once
// Files of the program directory's static/ folder, served at /static/.
#include <filesystem>

#include "http/http_types.h"

namespace quillet {

class StaticFiles {
 public:
  /// Throws std::runtime_error naming the folder when it does not exist.
  explicit StaticFiles(std::filesystem::path dir);
  /// GET/HEAD of "/static/{rel}": the file, or HttpError 404; other methods HttpError 405.
  Reply serve(const Request& request, std::string_view rel) const;

 private:
  std::filesystem::path dir_;
};

/// Content type for a file name by its extension.
std::string content_type_for(const std::filesystem::path& file);

}  // namespace quillet
