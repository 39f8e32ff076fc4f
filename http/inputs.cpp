#include "http/inputs.h"

#include <cmath>

#include "core/text.h"

namespace quillet {
namespace {

const char* source_name(Source s) {
  switch (s) {
    case Source::path:
      return "path";
    case Source::query:
      return "query";
    case Source::form:
      return "body";
    case Source::body:
      return "body";
  }
  return "body";
}

Json entry(std::string type, Json loc, std::string msg, Json input) {
  return Json{{"type", std::move(type)},
              {"loc", std::move(loc)},
              {"msg", std::move(msg)},
              {"input", std::move(input)}};
}

bool is_json_content_type(std::optional<std::string_view> type) {
  if (!type) return true;
  const std::string media_type =
      lower_ascii(trim(type->substr(0, type->find(';')), http_whitespace));
  return media_type == "application/json" || media_type.ends_with("+json");
}

// Converts one value to its declared type, lax like the browser-facing forms expect:
// numbers from digit texts, booleans from the usual words. Returns nullopt on failure
// and fills `failure` with the entry's type and message.
std::optional<Json> convert_value(const Json& value, InputType type,
                                  std::pair<std::string, std::string>& failure) {
  switch (type) {
    case InputType::text:
      if (value.is_string()) return value;
      failure = {"string_type", "Input should be a valid string"};
      return std::nullopt;
    case InputType::integer:
      if (value.is_number_integer() && !value.is_boolean()) return value;
      if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
          return Json(static_cast<long long>(d));
        failure = {"int_from_float",
                   "Input should be a valid integer, got a number with a "
                   "fractional part"};
        return std::nullopt;
      }
      if (value.is_string()) {
        if (auto n = parse_whole_number(value.get<std::string>())) return Json(*n);
        failure = {"int_parsing",
                   "Input should be a valid integer, unable to parse string as an integer"};
        return std::nullopt;
      }
      failure = {"int_type", "Input should be a valid integer"};
      return std::nullopt;
    case InputType::boolean:
      if (value.is_boolean()) return value;
      if (value.is_number_integer() && (value == 0 || value == 1)) return Json(value == 1);
      if (value.is_string()) {
        const std::string s = lower_ascii(value.get_ref<const std::string&>());
        for (auto* t : {"true", "1", "yes", "on", "t", "y"})
          if (s == t) return Json(true);
        for (auto* f : {"false", "0", "no", "off", "f", "n"})
          if (s == f) return Json(false);
      }
      failure = {"bool_parsing", "Input should be a valid boolean"};
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> raw_value(const InputSpec& spec, const Request& request,
                                     const FieldList& query, const FieldList& form) {
  switch (spec.source) {
    case Source::path: {
      auto it = request.path_params.find(spec.name);
      if (it == request.path_params.end()) return std::nullopt;
      return it->second;
    }
    case Source::query:
      return find_field(query, spec.name);
    case Source::form: {
      auto v = find_field(form, spec.name);
      if (v && v->empty()) return std::nullopt;  // a field sent empty counts as missing
      return v;
    }
    case Source::body:
      return std::nullopt;
  }
  return std::nullopt;
}

void convert_body_model(const std::vector<InputSpec>& specs, const std::optional<Json>& body,
                        Json& out, Json& errors) {
  if (!body) {
    errors.push_back(entry("missing", Json::array({"body"}), "Field required", nullptr));
    return;
  }
  if (!body->is_object()) {
    errors.push_back(entry("model_attributes_type", Json::array({"body"}),
                           "Input should be a valid dictionary or object to extract fields from",
                           *body));
    return;
  }
  Json model = Json::object();
  for (const auto& spec : specs) {
    if (spec.source != Source::body) continue;
    auto it = body->find(spec.name);
    if (it == body->end()) {
      if (spec.required)
        errors.push_back(
            entry("missing", Json::array({"body", spec.name}), "Field required", *body));
      else
        model[spec.name] = spec.default_value;
      continue;
    }
    std::pair<std::string, std::string> failure;
    if (auto v = convert_value(*it, spec.type, failure))
      model[spec.name] = *v;
    else
      errors.push_back(entry(failure.first, Json::array({"body", spec.name}), failure.second, *it));
  }
  out["body"] = std::move(model);
}

// Where the parser stopped: it reports a number overflow without its position.
struct FaultLocator : nlohmann::json_sax<Json> {
  size_t position = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t at, const std::string&,
                   const nlohmann::detail::exception&) override {
    position = at > 0 ? at - 1 : 0;
    return false;
  }
};

size_t overflow_position(const std::string& text) {
  FaultLocator locator;
  Json::sax_parse(text, &locator);
  return locator.position;
}

}  // namespace

std::optional<Json> decode_json_body(const Request& request) {
  if (request.body.empty()) return std::nullopt;
  if (!is_json_content_type(request.header("content-type"))) return Json(request.body);
  auto invalid = [](size_t position, std::string error) {
    Json bad =
        entry("json_invalid", Json::array({"body", position}), "JSON decode error", Json::object());
    bad["ctx"] = Json{{"error", std::move(error)}};
    return ValidationError(Json::array({bad}));
  };
  // Refused before parsing: the parser copes, but copying or writing such a value later
  // would recurse deeper than a stack allows.
  if (auto at = excess_nesting(request.body))
    throw invalid(*at, "nested more than " + std::to_string(max_json_depth) + " levels deep");
  try {
    return Json::parse(request.body);
  } catch (const Json::parse_error& e) {
    throw invalid(e.byte > 0 ? e.byte - 1 : 0, e.what());
  } catch (const Json::out_of_range& e) {
    // A number beyond a double (1e999) is the client's fault too, not a 500.
    throw invalid(overflow_position(request.body), e.what());
  }
}

Json convert_inputs(const std::vector<InputSpec>& specs, const Request& request,
                    const FieldList& form, const std::optional<Json>& body) {
  Json out = Json::object();
  Json errors = Json::array();
  const FieldList query = parse_urlencoded(request.query);
  bool has_body_model = false;
  for (Source pass : {Source::path, Source::query, Source::form}) {
    for (const auto& spec : specs) {
      if (spec.source != pass) continue;
      Json loc = Json::array({source_name(spec.source), spec.name});
      auto raw = raw_value(spec, request, query, form);
      if (!raw) {
        if (spec.required)
          errors.push_back(entry("missing", loc, "Field required", nullptr));
        else
          out[spec.name] = spec.default_value;
        continue;
      }
      std::pair<std::string, std::string> failure;
      if (auto v = convert_value(Json(*raw), spec.type, failure))
        out[spec.name] = *v;
      else
        errors.push_back(entry(failure.first, loc, failure.second, *raw));
    }
  }
  for (const auto& spec : specs) has_body_model |= spec.source == Source::body;
  if (has_body_model) convert_body_model(specs, body, out, errors);
  if (!errors.empty()) throw ValidationError(std::move(errors));
  return out;
}

}  // namespace quillet
