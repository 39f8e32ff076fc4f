// JSON request bodies. The first byte picks the Content-Type, the rest is the body. A
// body decodes to a value that writes out and reads back the same, or to one 422 entry
// pointing into the body; no other failure leaves the decoder. Read as a whole object,
// the same body is an object exactly when the decoder says so.
#include "fuzz/fuzz_check.h"
#include "http/inputs.h"

using namespace quillet;
using fuzz::require;

namespace {

const std::optional<std::string> content_types[] = {std::nullopt,
                                                    "application/json",
                                                    "application/json; charset=utf-8",
                                                    "application/problem+json",
                                                    "text/plain",
                                                    "application/x-www-form-urlencoded"};
constexpr size_t json_kinds = 4;  // the first four are decoded as JSON

void check_decoded(const Json& value, const Request& request, bool is_json) {
  const std::string written = dump_json(value);
  if (!is_json) {
    require(value == Json(request.body), "a non-JSON body stays its text");
    return;
  }
  require(Json::parse(written) == value, "the decoded value writes out and reads back");
}

void check_refusal(const ValidationError& e, const Request& request) {
  require(e.entries.is_array() && e.entries.size() == 1, "one entry for a bad body");
  const Json& entry = e.entries[0];
  require(entry.at("type") == "json_invalid", "type json_invalid");
  const Json& loc = entry.at("loc");
  require(loc.size() == 2 && loc[0] == "body" && loc[1].is_number_unsigned(), "loc body, position");
  require(loc[1].get<size_t>() <= request.body.size(), "the position lies in the body");
  (void)dump_json(e.entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const size_t kind = data[0] % std::size(content_types);
  Request request;
  if (content_types[kind]) request.headers = {{"content-type", *content_types[kind]}};
  request.body = std::string(fuzz::as_text(data + 1, size - 1));
  const ObjectBody whole = read_object_body(request);
  require(whole.object.has_value() == whole.failure.empty(), "an object or a failure");
  require(!whole.object || whole.object->is_object(), "a whole body read is an object");
  try {
    const auto value = decode_json_body(request);
    require(value.has_value() != request.body.empty(), "nothing for an empty body only");
    if (value) check_decoded(*value, request, kind < json_kinds);
    if (kind < json_kinds)
      require(whole.object.has_value() == (value && value->is_object()),
              "both reads agree on what is an object");
  } catch (const ValidationError& e) {
    require(kind < json_kinds, "only JSON bodies are refused");
    check_refusal(e, request);
    require(!whole.object, "a body refused as JSON is no object either");
  }
  return 0;
}
