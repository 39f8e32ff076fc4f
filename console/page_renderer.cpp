#include "console/page_renderer.h"

#include <algorithm>
#include <fstream>
#include <kainjow/mustache.hpp>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include "console/qr_svg.h"
#include "core/text.h"
#include "http/form.h"

namespace quillet {
namespace {

namespace mus = kainjow::mustache;
namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Names come from code and templates, but a name that could climb out of the templates
// folder is refused rather than trusted.
bool is_plain_name(const std::string& name, std::string_view extra_allowed) {
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ||
           extra_allowed.find(c) != std::string_view::npos;
  });
}

mus::data to_data(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      mus::data object{mus::data::type::object};
      for (const auto& [key, item] : value.items()) object.set(key, to_data(item));
      return object;
    }
    case Json::value_t::array: {
      mus::data list{mus::data::type::list};
      for (const auto& item : value) list.push_back(to_data(item));
      return list;
    }
    case Json::value_t::string: {
      // Empty text is falsy, as in mustache.js, so {{#line}} can skip blank lines; it
      // still prints as nothing.
      const auto& text = value.get_ref<const std::string&>();
      return text.empty() ? mus::data{false} : mus::data{text};
    }
    case Json::value_t::boolean:
      return mus::data{value.get<bool>()};
    case Json::value_t::null:
    case Json::value_t::discarded:
      // Present but falsy, so a section never falls through to an outer value.
      return mus::data{false};
    default:
      return mus::data{dump_json(value)};
  }
}

// {key: true} for each top-level key whose value passes `test`. Only top-level: a nested
// mark would make its parent an object, and any object is truthy in a section.
template <typename Test>
mus::data marks_where(const Json& object, const Test& test) {
  mus::data marks{mus::data::type::object};
  if (!object.is_object()) return marks;
  for (const auto& [key, item] : object.items())
    if (test(item)) marks.set(key, mus::data{true});
  return marks;
}

const Json* find_path(const Json& context, std::initializer_list<const char*> path) {
  const Json* at = &context;
  for (const char* key : path) {
    if (!at->is_object() || !at->contains(key)) return nullptr;
    at = &(*at)[key];
  }
  return at;
}

mus::data cookie_marks(const Json& context) {
  mus::data marks{mus::data::type::object};
  if (const Json* names = find_path(context, {"request", "cookies"}); names && names->is_array())
    for (const auto& name : *names)
      if (name.is_string()) marks.set(name.get<std::string>(), mus::data{true});
  return marks;
}

mus::data true_query_marks(const Json& context) {
  mus::data marks{mus::data::type::object};
  if (const Json* params = find_path(context, {"request", "query_params"});
      params && params->is_object())
    for (const auto& [name, value] : params->items())
      if (value == "true") marks.set(name, mus::data{true});
  return marks;
}

mus::data page_marks(const Json& context) {
  mus::data marks{mus::data::type::object};
  if (const Json* path = find_path(context, {"request", "path"}); path && path->is_string()) {
    const std::string text = path->get<std::string>();
    if (text.size() > 1 && text.front() == '/') marks.set(text.substr(1), mus::data{true});
  }
  return marks;
}

// Undoes mustache's own escaping of {{value}}, so the QR code holds the text itself.
std::string html_unescape(const std::string& text) {
  static const std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, ch] : entities) {
      if (text.compare(i, entity.size(), entity) == 0) {
        out.push_back(ch);
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

// A render-aware lambda: its result is inserted as it is, not parsed again, and the SVG
// holds only numbers and fixed markup in any case.
mus::data qr_helper() {
  return mus::data{mus::lambda2{[](const std::string& inner, const mus::renderer& render) {
    const std::string text(trim(html_unescape(render(inner)), ascii_whitespace));
    return text.empty() ? std::string{} : qr_svg(text);
  }}};
}

mus::data helpers(const Json& context, const Json& session) {
  mus::data helpers{mus::data::type::object};
  helpers.set("qr_svg", qr_helper());
  helpers.set("is_null", marks_where(context, [](const Json& v) { return v.is_null(); }));
  helpers.set("has_items",
              marks_where(context, [](const Json& v) { return v.is_array() && !v.empty(); }));
  helpers.set("has_cookie", cookie_marks(context));
  helpers.set("query_true", true_query_marks(context));
  helpers.set("on_page", page_marks(context));
  helpers.set("session", to_data(session));
  return helpers;
}

// The context stack of one rendering; partials come from files, never from page data,
// so no context value can ever be run as a template.
class PageContext : public mus::context<std::string> {
 public:
  PageContext(fs::path partials_dir, std::string page)
      : partials_dir_(std::move(partials_dir)), page_(std::move(page)) {}

  const mus::data* get_partial(const std::string& name) const override {
    if (auto it = partials_.find(name); it != partials_.end()) return &it->second;
    if (!is_plain_name(name, ""))
      throw TemplateError("invalid partial name '" + name + "' in " + page_);
    const auto text = read_file(partials_dir_ / (name + ".html"));
    if (!text)
      throw TemplateError("partial not found: " + name + " (partials/" + name + ".html, used by " +
                          page_ + ")");
    return &partials_.emplace(name, mus::data{*text}).first->second;
  }

 private:
  fs::path partials_dir_;
  std::string page_;
  mutable std::map<std::string, mus::data> partials_;  // map nodes keep their address
};

}  // namespace

PageRenderer::PageRenderer(fs::path templates_dir) : templates_dir_(std::move(templates_dir)) {}

std::string PageRenderer::render(const std::string& name, const Json& context,
                                 const Json& session) const {
  if (!is_plain_name(name, ".")) throw TemplateError("invalid template name: " + name);
  const auto text = read_file(templates_dir_ / name);
  if (!text) throw TemplateError("template not found: " + name);

  mus::mustache page{*text};
  if (!page.is_valid()) throw TemplateError(name + ": " + page.error_message());
  const mus::data data = to_data(context);
  const mus::data engine = helpers(context, session);
  PageContext stack(templates_dir_ / "partials", name);
  stack.push(&data);
  stack.push(&engine);  // on top: a context key cannot change what a helper means
  std::string html;
  try {
    html = page.render(stack);
  } catch (const TemplateError&) {
    throw;
  } catch (const std::exception& e) {
    throw TemplateError(name + ": " + e.what());
  }
  if (!page.is_valid()) throw TemplateError(name + ": " + page.error_message());
  return html;
}

namespace {

// Cookie names only: a template must never be able to print a token.
Json cookie_names(const Request& request) {
  Json names = Json::array();
  for (const auto& [header, value] : request.headers) {
    if (!iequals(header, "cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t semi = rest.find(';');
      std::string_view pair = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      const size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string name(trim(pair.substr(0, eq), http_whitespace));
      if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
    }
  }
  return names;
}

}  // namespace

Json request_context(const Request& request) {
  Json params = Json::object();
  for (const auto& [name, value] : parse_urlencoded(request.query))
    if (!params.contains(name)) params[name] = value;  // the first occurrence counts
  Json context = Json::object();
  context["path"] = request.path;
  context["query"] = request.query;
  context["query_params"] = std::move(params);
  context["client"] = request.peer_address;
  context["cookies"] = cookie_names(request);
  return context;
}

}  // namespace quillet
