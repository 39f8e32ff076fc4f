#pragma once
// How a route declares itself: path, method, declared inputs, admission hook and handler.
// The pipeline decodes the body, runs admission, converts the inputs (collecting every
// failure into one 422) and only then calls the handler.
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "http/http_types.h"

namespace quillet {

enum class Source { path, query, form, body };
enum class InputType { integer, text, boolean };

/// One declared input. Form fields present but empty count as missing. `body` inputs are
/// the members of the route's JSON body model (the route then has a JSON body).
struct InputSpec {
  Source source;
  std::string name;
  InputType type;
  bool required = true;
  Json default_value = nullptr;  // used when not required and absent
};

/// What a handler receives: the request and its converted inputs, keyed by name
/// (`inputs["slave_number"]` is an integer Json, `inputs["body"]` the decoded JSON body).
struct Call {
  Request& request;
  Json inputs = Json::object();
};

using Handler = std::function<Reply(Call&)>;
/// Lets the request through or throws HttpError (the refusal).
using AdmissionCheck = std::function<void(const Request&)>;

struct Route {
  std::string method;  // "GET", "POST", "DELETE"
  std::string path;    // "/accounts/update/{id}": a {name} segment is a path parameter
  Handler handler;
  std::vector<InputSpec> inputs = {};
  AdmissionCheck admission = nullptr;
  /// Blocking routes (store work, admission reads) run on the worker pool; the others
  /// run inline on the event loop and must not block.
  bool blocking = true;
};

/// Runs `work` as a route's guarded work: HttpError passes unchanged, any other failure
/// becomes HttpError 500 "{prefix}{what}" (pass a prefix such as "Error adding account: ",
/// or "" for the failure's text alone).
template <typename F>
Reply guarded(std::string_view prefix, F&& work) {
  try {
    return work();
  } catch (const HttpError&) {
    throw;
  } catch (const std::exception& e) {
    throw HttpError(500, std::string(prefix) + e.what());
  }
}

}  // namespace quillet
