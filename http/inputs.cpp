#include "http/inputs.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    case Source::whole_body:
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

// Converts a text (a path segment, query or form value) to its declared type: numbers
// from digit texts, booleans from the usual words. Returns nullopt on failure and fills
// `failure` with the entry's type and message.
std::optional<InputValue> convert_text(std::string_view text, InputType type,
                                       std::pair<std::string, std::string>& failure) {
  switch (type) {
    case InputType::text:
      return std::string(text);
    case InputType::integer:
      if (auto n = parse_whole_number(text)) return static_cast<std::int64_t>(*n);
      failure = {"int_parsing",
                 "Input should be a valid integer, unable to parse string as an integer"};
      return std::nullopt;
    case InputType::boolean: {
      const std::string s = lower_ascii(text);
      for (auto* t : {"true", "1", "yes", "on", "t", "y"})
        if (s == t) return true;
      for (auto* f : {"false", "0", "no", "off", "f", "n"})
        if (s == f) return false;
      failure = {"bool_parsing", "Input should be a valid boolean"};
      return std::nullopt;
    }
    case InputType::json_object:
      break;  // read whole by read_object_body, never converted
  }
  failure = {"type_error", "Input cannot be converted"};
  return std::nullopt;
}

// Converts one JSON body member to its declared type, lax like the browser-facing forms
// expect: a string converts as a text does. Returns nullopt on failure and fills `failure`.
std::optional<InputValue> convert_value(const Json& value, InputType type,
                                        std::pair<std::string, std::string>& failure) {
  if (value.is_string() && type != InputType::json_object)
    return convert_text(value.get_ref<const std::string&>(), type, failure);
  switch (type) {
    case InputType::text:
      failure = {"string_type", "Input should be a valid string"};
      return std::nullopt;
    case InputType::integer:
      if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
          return value.get<std::int64_t>();
        failure = {"int_parsing_size", "Input should be a valid integer within 64 bits"};
        return std::nullopt;
      }
      if (value.is_number_integer()) return value.get<std::int64_t>();
      if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
          return static_cast<std::int64_t>(d);
        failure = {"int_from_float",
                   "Input should be a valid integer, got a number with a "
                   "fractional part"};
        return std::nullopt;
      }
      failure = {"int_type", "Input should be a valid integer"};
      return std::nullopt;
    case InputType::boolean:
      if (value.is_boolean()) return value.get<bool>();
      if (value.is_number_integer() && (value == 0 || value == 1)) return value == 1;
      failure = {"bool_parsing", "Input should be a valid boolean"};
      return std::nullopt;
    case InputType::json_object:
      break;  // read whole by read_object_body, never converted
  }
  failure = {"type_error", "Input cannot be converted"};
  return std::nullopt;
}

std::optional<std::string> raw_value(const InputSpec& spec, const RawInputs& raw) {
  switch (spec.source) {
    case Source::path: {
      auto it = raw.path.find(spec.name);
      if (it == raw.path.end()) return std::nullopt;
      return it->second;
    }
    case Source::query:
      return find_field(raw.query, spec.name);
    case Source::form: {
      auto v = find_field(raw.form, spec.name);
      if (v && v->empty()) return std::nullopt;  // a field sent empty counts as missing
      return v;
    }
    case Source::body:
    case Source::whole_body:
      return std::nullopt;
  }
  return std::nullopt;
}

// Collects the converted inputs and the failures, in declaration order per source. An
// entry's location is made (by `loc`) only for a failure: the common request has none.
struct Conversion {
  InputValues values;
  Json errors;  // null until the first failure, then an array

  template <typename Loc>
  void take(const InputSpec& spec, const Json& raw, const Loc& loc) {
    std::pair<std::string, std::string> failure;
    if (auto v = convert_value(raw, spec.type, failure))
      keep(spec, std::move(*v));
    else
      errors.push_back(entry(failure.first, loc(), failure.second, raw));
  }
  template <typename Loc>
  void take_text(const InputSpec& spec, std::string_view text, const Loc& loc) {
    std::pair<std::string, std::string> failure;
    if (auto v = convert_text(text, spec.type, failure))
      keep(spec, std::move(*v));
    else
      errors.push_back(entry(failure.first, loc(), failure.second, Json(std::string(text))));
  }
  template <typename Loc>
  void absent(const InputSpec& spec, const Loc& loc) {
    if (spec.required())
      errors.push_back(entry("missing", loc(), "Field required", nullptr));
    else
      keep(spec, *spec.default_value);
  }
  void keep(const InputSpec& spec, InputValue value) {
    if (spec.handed_over) values[spec.name] = std::move(value);
  }
};

void convert_body_model(const std::vector<InputSpec>& specs, const std::optional<Json>& body,
                        Conversion& conversion) {
  if (!body) {
    conversion.errors.push_back(entry("missing", Json::array({"body"}), "Field required", nullptr));
    return;
  }
  if (!body->is_object()) {
    conversion.errors.push_back(
        entry("model_attributes_type", Json::array({"body"}),
              "Input should be a valid dictionary or object to extract fields from", *body));
    return;
  }
  for (const auto& spec : specs) {
    if (spec.source != Source::body) continue;
    const auto loc = [&spec] { return Json::array({"body", spec.name}); };
    auto it = body->find(spec.name);
    if (it == body->end())
      conversion.absent(spec, loc);
    else
      conversion.take(spec, *it, loc);
  }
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

// The characters (UTF-8 code points) before `byte`: a client holds the body as text and
// counts its faults in characters. A byte that is no UTF-8 counts as one.
size_t character_position(std::string_view text, size_t byte) {
  text = text.substr(0, byte);
  return std::count_if(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

size_t overflow_position(const std::string& text) {
  FaultLocator locator;
  Json::sax_parse(text, &locator);
  return locator.position;
}

}  // namespace

std::optional<Json> decode_json_body(const Request& request, const ParseAdmission& admit) {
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
    throw invalid(character_position(request.body, *at),
                  "nested more than " + std::to_string(max_json_depth) + " levels deep");
  if (admit) admit(parsed_json_bytes(request.body));
  try {
    return Json::parse(request.body);
  } catch (const Json::parse_error& e) {
    throw invalid(character_position(request.body, e.byte > 0 ? e.byte - 1 : 0), e.what());
  } catch (const Json::out_of_range& e) {
    // A number beyond a double (1e999) is the client's fault too, not a 500.
    throw invalid(character_position(request.body, overflow_position(request.body)), e.what());
  }
}

ObjectBody read_object_body(const Request& request, const ParseAdmission& admit) {
  // Deeper bodies would be parsed, but copying them recurses past the stack.
  if (auto at = excess_nesting(request.body))
    return {.failure = "the request body nests more than " + std::to_string(max_json_depth) +
                       " levels at byte " + std::to_string(*at)};
  if (admit) admit(parsed_json_bytes(request.body));
  try {
    Json body = Json::parse(request.body);
    if (!body.is_object()) return {.failure = "the request body is not a JSON object"};
    return {.object = std::move(body)};
  } catch (const Json::exception& e) {
    return {.failure = e.what()};
  }
}

InputValues convert_inputs(const std::vector<InputSpec>& specs, const RawInputs& raw) {
  Conversion conversion;
  for (Source pass : {Source::path, Source::query, Source::form}) {
    for (const auto& spec : specs) {
      if (spec.source != pass) continue;
      const auto loc = [&spec] { return Json::array({source_name(spec.source), spec.name}); };
      if (auto text = raw_value(spec, raw))
        conversion.take_text(spec, *text, loc);
      else
        conversion.absent(spec, loc);
    }
  }
  if (std::any_of(specs.begin(), specs.end(),
                  [](const InputSpec& spec) { return spec.source == Source::body; }))
    convert_body_model(specs, raw.body, conversion);
  if (!conversion.errors.empty()) throw ValidationError(std::move(conversion.errors));
  return std::move(conversion.values);
}

}  // namespace quillet
