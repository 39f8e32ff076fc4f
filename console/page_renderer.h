#pragma once
// Renders the console's pages: mustache templates read from the program directory's
// templates/ folder at every rendering, so an edited template takes effect at once.
//
// Shared pieces live in templates/partials/{name}.html and are included with {{> name}}.
// Besides the page's own context, every template can use these engine helpers:
//   {{#qr_svg}}{{value}}{{/qr_svg}}  the rendered inner text drawn as an inline SVG QR code
//   {{#is_null.key}}...{{/is_null.key}}  the top-level context value `key` is JSON null,
//                                    told apart from false
//   {{#has_items.key}}...{{/has_items.key}}  the top-level context value `key` is a
//                                    non-empty list, for wrapping a list once (a table)
//   {{#has_cookie.name}}...{{/has_cookie.name}}  the request carries a cookie `name`
//   {{#query_true.name}}...{{/query_true.name}}  the query parameter `name` is "true"
//   {{#on_page.segment}}...{{/on_page.segment}}  the request path is "/segment"
//   {{#session.admitted}}...{{/session.admitted}}  and the other members of the session
//                                    value that render() is given (console/page_session.h)
// JSON null, false, empty text and empty lists are falsy; numbers print as JSON writes them.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/json.h"
#include "http/http_types.h"

namespace quillet {

/// A page template that does not exist or fails to render; what() names the template.
struct TemplateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PageRenderer {
 public:
  explicit PageRenderer(std::filesystem::path templates_dir);
  /// The rendered page `name` (e.g. "home.html") filled with `context`, with `session`
  /// (page_session) behind the session helper; values are HTML-escaped. Throws
  /// TemplateError when the template or a partial is missing.
  std::string render(const std::string& name, const Json& context,
                     const Json& session = Json::object()) const;

 private:
  std::filesystem::path templates_dir_;
};

/// The `request` value that every page receives: path, query text, query parameters,
/// client address and cookie names, as plain data a template can read.
Json request_context(const Request& request);

}  // namespace quillet
