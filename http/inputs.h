#pragma once
// Typed inputs of a route: the JSON body decode, then the conversion of path, query and
// body inputs, with every failure collected into one ValidationError.
#include <optional>
#include <vector>

#include "http/form.h"
#include "http/route.h"

namespace quillet {

/// The decoded JSON body: nullopt for an empty body; the raw text as a JSON string when the
/// content type is not JSON (it then fails the model conversion). Throws ValidationError
/// with one "json_invalid" entry at loc ["body", position] for malformed JSON.
std::optional<Json> decode_json_body(const Request& request);

/// Converts `specs` from the request's path parameters, query string, `form` fields and
/// JSON `body`. Returns {name: value} (the body model under "body"); throws
/// ValidationError listing every failed input.
Json convert_inputs(const std::vector<InputSpec>& specs, const Request& request,
                    const FieldList& form, const std::optional<Json>& body);

}  // namespace quillet
