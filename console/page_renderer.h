#pragma once
// Renders the console's pages: mustache templates read from the program directory's
// templates/ folder at every rendering, so an edited template takes effect at once.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/http_types.h"
#include "core/json.h"

namespace quillet {

/// A page template that does not exist or fails to render; what() names the template.
struct TemplateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PageRenderer {
 public:
  explicit PageRenderer(std::filesystem::path templates_dir);
  /// The rendered page `name` (e.g. "home.html") filled with `context`; values are
  /// HTML-escaped. Throws TemplateError when the template or a partial is missing.
  std::string render(const std::string& name, const Json& context) const;

 private:
  std::filesystem::path templates_dir_;
};

/// The `request` value that every page receives: path, query text, query parameters,
/// client address and cookie names, as plain data a template can read.
Json request_context(const Request& request);

}  // namespace quillet
