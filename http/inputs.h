#pragma once
// Typed inputs of a route: the JSON body decode, the whole-object body read and the
// conversion of path, query, form and body inputs, with every failure collected into one
// ValidationError.
#include <optional>
#include <string>
#include <vector>

#include "http/form.h"
#include "http/route.h"

namespace quillet {

/// What a request brings for its declared inputs, read once by the pipeline.
struct RawInputs {
  PathParams path;           // the {name} segments of the matched route
  FieldList query;           // the decoded query string
  FieldList form;            // the form fields, when the route declares any
  std::optional<Json> body;  // the decoded JSON body, when the route declares a body model
};

/// Called with parsed_json_bytes of a body just before it is parsed; throws (an HttpError)
/// to refuse a parse that would not fit the memory it may use.
using ParseAdmission = std::function<void(std::size_t estimated_bytes)>;

/// The decoded JSON body: nullopt for an empty body; the raw text as a JSON string when the
/// content type is not JSON (it then fails the model conversion). Throws ValidationError
/// with one "json_invalid" entry at loc ["body", position] for malformed JSON, the
/// position counted in characters (UTF-8 code points).
std::optional<Json> decode_json_body(const Request& request, const ParseAdmission& admit = {});

/// The whole body as one JSON object, whatever the content type: the object, or the
/// failure (nested beyond max_json_depth, malformed JSON, or another JSON value). `admit`
/// runs before the parse, as for decode_json_body.
ObjectBody read_object_body(const Request& request, const ParseAdmission& admit = {});

/// Converts `specs` from `raw`; the whole-object body is not among them. Returns the
/// handed-over inputs by name; throws ValidationError listing every failed input.
InputValues convert_inputs(const std::vector<InputSpec>& specs, const RawInputs& raw);

}  // namespace quillet
