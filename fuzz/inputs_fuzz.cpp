// Typed inputs of a route. The input is up to four lines: a path parameter, a query
// string, a URL-encoded form and a JSON body. Conversion either gives every declared
// input with its declared type or one ValidationError whose entries name the inputs;
// whole numbers are read exactly as a reference reading says.
#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "fuzz/fuzz_check.h"
#include "http/inputs.h"

using namespace quillet;
using fuzz::require;

namespace {

const std::vector<InputSpec> form_route = {
    path_param("id", InputType::integer),
    query("slave_number", InputType::integer),
    query("type", InputType::text).or_default("all"),
    query("flag", InputType::boolean).or_default(false),
    form_field("trade_str", InputType::text),
    form_field("master_number", InputType::integer),
};

const std::vector<InputSpec> json_route = {
    path_param("account_id", InputType::integer),
    body_field("account_id", InputType::integer).checked_only(),
    body_field("toggleState", InputType::boolean),
    body_field("name", InputType::text),
    body_field("account_number", InputType::integer),
    body_field("start_date", InputType::text).or_default(""),
};

bool has_type(const InputValue& value, InputType type) {
  switch (type) {
    case InputType::integer:
      return std::holds_alternative<std::int64_t>(value);
    case InputType::text:
      return std::holds_alternative<std::string>(value);
    case InputType::boolean:
      return std::holds_alternative<bool>(value);
    case InputType::json_object:
      return false;
  }
  return false;
}

void check_converted(const std::vector<InputSpec>& specs, const InputValues& out) {
  std::size_t handed_over = 0;
  for (const auto& spec : specs) {
    if (!spec.handed_over) continue;
    ++handed_over;
    auto it = out.find(spec.name);
    require(it != out.end() && has_type(it->second, spec.type),
            "every handed-over input converted to its type");
  }
  require(out.size() == handed_over, "only the handed-over inputs reach the handler");
}

void check_entries(const std::vector<InputSpec>& specs, const Json& entries) {
  require(entries.is_array() && !entries.empty(), "a validation failure lists entries");
  for (const auto& e : entries) {
    auto it = e.begin();
    for (const char* key : {"type", "loc", "msg", "input"}) {
      require(it != e.end() && it.key() == key, "entry members in order");
      ++it;
    }
    const Json& loc = e.at("loc");
    require(loc.is_array() && !loc.empty(), "loc is a list");
    const std::string where = loc[0].get<std::string>();
    require(where == "path" || where == "query" || where == "body", "loc names a source");
    if (loc.size() < 2) continue;
    require(std::any_of(specs.begin(), specs.end(),
                        [&](const InputSpec& s) { return s.name == loc[1]; }),
            "loc names a declared input");
  }
}

void check_route(const std::vector<InputSpec>& specs, const RawInputs& raw) {
  try {
    check_converted(specs, convert_inputs(specs, raw));
  } catch (const ValidationError& e) {
    check_entries(specs, e.entries);
    (void)dump_json(e.entries);
  }
}

// Reference reading: blanks, an optional sign, digits, blanks; within 64 bits.
std::optional<long long> reference_whole_number(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned long long magnitude = 0;
  const unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  for (char c : text) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  return negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t start = 0; start <= text.size() && out.size() < 4;) {
    size_t end = out.size() == 3 ? text.npos : text.find('\n', start);
    out.push_back(text.substr(start, end == text.npos ? text.npos : end - start));
    if (end == text.npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lines(fuzz::as_text(data, size));
  for (auto part : parts)
    require(parse_whole_number(part) == reference_whole_number(part),
            "parse_whole_number agrees with the reference reading");

  RawInputs raw;
  if (parts.size() > 0)
    raw.path = {{"id", std::string(parts[0])}, {"account_id", std::string(parts[0])}};
  if (parts.size() > 1) raw.query = parse_urlencoded(parts[1]);
  if (parts.size() > 2) raw.form = parse_urlencoded(parts[2]);
  check_route(form_route, raw);

  if (parts.size() > 3) {
    Request request;
    request.headers = {{"content-type", "application/json"}};
    request.body = std::string(parts[3]);
    try {
      raw.body = decode_json_body(request);
    } catch (const ValidationError&) {
      return 0;  // the JSON target checks these
    }
  }
  check_route(json_route, raw);
  return 0;
}
