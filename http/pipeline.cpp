#include "http/pipeline.h"

#include <algorithm>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "core/log.h"
#include "core/text.h"
#include "http/gzip.h"
#include "http/inputs.h"
#include "http/request_site.h"

namespace quillet {

namespace {

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// A decoded path with a line break or another control character names no route of ours;
// letting it reach a redirect's Location would write it into the reply's header.
bool has_control_character(std::string_view path) {
  return std::any_of(path.begin(), path.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

// The decoded path written back as a URL path: what is no path character is escaped.
std::string encoded_path(std::string_view path) {
  return boost::urls::encode(path, boost::urls::pchars + '/');
}

bool method_matches(std::string_view route_method, std::string_view method) {
  return route_method == method || (route_method == "GET" && method == "HEAD");
}

void add_cors_headers(const Request& request, Reply& reply) {
  if (!request.cross_origin) return;
  if (auto origin = request.header("origin")) {
    reply.headers.emplace_back("access-control-allow-origin", std::string(*origin));
    reply.headers.emplace_back("vary", "Origin");
  }
}

bool is_preflight(const Request& request) {
  return request.method == "OPTIONS" && request.header("origin") &&
         request.header("access-control-request-method");
}

Reply preflight_reply(const Request& request) {
  Reply reply = text_reply("OK");
  reply.headers = {{"access-control-allow-origin", std::string(*request.header("origin"))},
                   {"access-control-allow-methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT"},
                   {"access-control-max-age", "600"},
                   {"vary", "Origin"}};
  if (auto asked = request.header("access-control-request-headers"))
    reply.headers.emplace_back("access-control-allow-headers", std::string(*asked));
  return reply;
}

void compress_if_wanted(const Request& request, Reply& reply) {
  if (!request.compressible) return;
  auto accept = request.header("accept-encoding");
  if (!accept || accept->find("gzip") == std::string_view::npos) return;
  if (!reply.streamed && reply.body.size() < gzip_threshold) return;
  for (const auto& [k, v] : reply.headers)
    if (k == "content-encoding") return;
  reply.body = gzip_compress(reply.body);
  reply.headers.emplace_back("content-encoding", "gzip");
  reply.headers.emplace_back("vary", "Accept-Encoding");
}

// Failures that mean "this value cannot be converted, parsed or encoded".
bool is_invalid_value(const std::exception& e) {
  return dynamic_cast<const ValueError*>(&e) || dynamic_cast<const std::invalid_argument*>(&e) ||
         dynamic_cast<const nlohmann::json::parse_error*>(&e);
}

// Inputs that cannot work together are a fault of the declaration, found at start.
void check_inputs(const Route& route) {
  std::set<std::string_view> names;
  for (const auto& spec : route.inputs)
    if (spec.handed_over && !names.insert(spec.name).second)
      throw std::logic_error(route.method + " " + route.path + " declares \"" + spec.name +
                             "\" twice");
  if (route.declares(Source::whole_body) && route.declares(Source::body))
    throw std::logic_error(route.method + " " + route.path +
                           " declares both body fields and the whole body");
}

Reply run_route(const Route& route, const PathParams& params, Request& request,
                MemoryBudget& memory) {
  // What the parsed body holds, from its parse until the route is done with it.
  std::optional<MemoryReservation> parsed;
  const ParseAdmission admit = [&](std::size_t bytes) {
    parsed = memory.reserve(request.peer_address, bytes);
    if (!parsed) throw HttpError(503, busy_message, {{"retry-after", "1"}});
  };
  RawInputs raw{.path = params, .query = parse_urlencoded(request.query)};
  if (route.declares(Source::body)) raw.body = decode_json_body(request, admit);
  if (route.declares(Source::form)) {
    try {
      raw.form = parse_form(request);
    } catch (const FormError& e) {
      throw HttpError(400, std::string("There was an error parsing the body: ") + e.what());
    }
  }
  if (route.admission) route.admission(request);
  InputValues values = convert_inputs(route.inputs, raw);
  std::optional<ObjectBody> body;
  if (route.declares(Source::whole_body)) body = read_object_body(request, admit);
  Call call(request, std::move(values), std::move(body));
  return route.handler(call);
}

}  // namespace

struct Pipeline::CompiledRoute {
  Route route;
  std::vector<std::string> segments;  // "{name}" marks a parameter

  static bool is_parameter(const std::string& segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
  }

  bool path_matches(const std::vector<std::string>& parts) const {
    if (parts.size() != segments.size()) return false;
    for (size_t i = 0; i < parts.size(); ++i)
      if (is_parameter(segments[i]) ? parts[i].empty() : segments[i] != parts[i]) return false;
    return true;
  }

  PathParams params_of(const std::vector<std::string>& parts) const {
    PathParams params;
    for (size_t i = 0; i < segments.size(); ++i)
      if (is_parameter(segments[i]))
        params[segments[i].substr(1, segments[i].size() - 2)] = parts[i];
    return params;
  }
};

Pipeline::Pipeline(std::filesystem::path static_dir, AddressValues own_address)
    : static_files_(std::move(static_dir)),
      own_address_(std::move(own_address)),
      memory_(std::make_shared<MemoryBudget>()) {}

void Pipeline::add_routes(std::vector<Route> routes) {
  for (auto& r : routes) {
    check_inputs(r);
    auto compiled = std::make_shared<CompiledRoute>();
    compiled->segments = split_path(r.path);
    compiled->route = std::move(r);
    routes_.push_back(std::move(compiled));
  }
}

Match Pipeline::match(const Request& request) const {
  Match found;
  // Targets such as "*" or an absolute URL name no path of ours.
  if (!request.path.starts_with('/') || has_control_character(request.path)) return found;
  if (request.path.starts_with("/static/")) {
    found.static_file = true;
    return found;
  }
  auto parts = split_path(request.path);
  for (const auto& r : routes_) {
    if (!r->path_matches(parts)) continue;
    if (method_matches(r->route.method, request.method)) {
      found.route = &r->route;
      found.params = r->params_of(parts);
      return found;
    }
    if (!found.same_path) found.same_path = &r->route;
  }
  if (found.same_path || request.path == "/") return found;
  // The same path with its last slash taken off or one added may be known.
  const bool slash_last = parts.back().empty();
  if (slash_last)
    parts.pop_back();
  else
    parts.emplace_back();
  if (knows_path(parts))
    found.slash_twin =
        slash_last ? request.path.substr(0, request.path.size() - 1) : request.path + "/";
  return found;
}

bool Pipeline::knows_path(const std::vector<std::string>& parts) const {
  return std::any_of(routes_.begin(), routes_.end(),
                     [&](const auto& r) { return r->path_matches(parts); });
}

Reply Pipeline::route(Request& request, const Match& match) const {
  if (match.static_file)
    return static_files_.serve(request, std::string_view(request.path).substr(8));
  if (match.route) {
    // Whatever admits the browser (its address, a cookie it sends along to a same-site
    // page), another site's page must not change anything through it.
    if (changes_state(request.method) && request_site(request, own_address_) == RequestSite::other)
      throw HttpError(403, "Refused: the request came from another site's page.");
    return run_route(*match.route, match.params, request, *memory_);
  }
  if (match.same_path)
    throw HttpError(405, "Method Not Allowed", {{"allow", match.same_path->method}});
  if (match.slash_twin) {
    std::string location = encoded_path(*match.slash_twin);
    if (!request.query.empty()) location += "?" + request.query;
    return redirect_reply(location, 307);
  }
  throw HttpError(404, "Not Found");
}

Reply Pipeline::with_error_replies(Request& request, const Match& match) const {
  try {
    return route(request, match);
  } catch (const HttpError& e) {
    return error_reply(e);
  } catch (const ValidationError& e) {
    return json_reply(Json{{"message", e.entries}}, 422);
  } catch (const std::exception& e) {
    if (!is_invalid_value(e)) throw;
    log_error(std::string("ValueError: ") + e.what());
    return json_reply(Json{{"message", e.what()}}, 400);
  }
}

namespace {

// The catch-all: whatever failure no inner layer turned into a reply.
template <typename F>
Reply catch_all(const Request& request, F&& layers) {
  try {
    return layers();
  } catch (const std::exception& e) {
    log_error(std::string("Internal Server Error: ") + e.what());
    const std::string report = "quillet-hub: unhandled failure in " + request.method + " " +
                               request.path + ": " + e.what();
    std::fprintf(stderr, "%s\n", escape_control_characters(report).c_str());
    return json_reply(Json{{"message", "Internal Server Error"}}, 500);
  }
}

// No page of the hub may be shown in another site's frame, where a click on it would be
// a click the administrator never meant (old browsers know only the first header).
void forbid_framing(Reply& reply) {
  if (reply.later) return;  // finish() sees the real reply
  reply.headers.emplace_back("x-frame-options", "DENY");
  reply.headers.emplace_back("content-security-policy", "frame-ancestors 'none'");
}

// The outer layers on the way out: the cross-origin header, then compression.
Reply outer_layers(const Request& request, Reply reply) {
  add_cors_headers(request, reply);
  compress_if_wanted(request, reply);
  return reply;
}

}  // namespace

Reply Pipeline::handle(Request& request, const Match& match) const {
  Reply reply = catch_all(request, [&] {
    request.cross_origin = match.cross_origin();  // for its late reply too
    request.compressible = match.compressible();  // its error replies too
    if (is_preflight(request) && request.cross_origin) {
      Reply reply = preflight_reply(request);
      compress_if_wanted(request, reply);
      return reply;
    }
    Reply reply = with_error_replies(request, match);
    if (reply.later) return reply;  // finish() takes it through the outer layers
    return outer_layers(request, std::move(reply));
  });
  forbid_framing(reply);
  return reply;
}

Reply Pipeline::finish(const Request& request, Reply reply) const {
  Reply finished = catch_all(request, [&] { return outer_layers(request, std::move(reply)); });
  forbid_framing(finished);
  return finished;
}

Reply Pipeline::body_too_large() { return text_reply("So, many trades are there", 413); }

}  // namespace quillet
