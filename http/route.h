#pragma once
// How a route declares itself, always with designated initialisers:
//   Route{.method = "POST",
//         .path = "/toggle-account/{account_id}",
//         .inputs = {path_param("account_id", InputType::integer), json_object_body()},
//         .admission = console.admission,
//         .handler = ...}
// The pipeline decodes the body, runs admission, converts the inputs (collecting every
// failure into one 422) and only then calls the handler, which reads typed values.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "http/http_types.h"

namespace quillet {

/// Where an input comes from: a {name} path segment, the query string, the form body, a
/// member of the JSON body model, or the whole body as one JSON object.
enum class Source { path, query, form, body, whole_body };
enum class InputType { integer, text, boolean, json_object };

/// A converted input, as its InputType says: std::int64_t, std::string or bool.
using InputValue = std::variant<std::int64_t, std::string, bool>;
using InputValues = std::map<std::string, InputValue, std::less<>>;
/// The values of a route's {name} path segments, by name.
using PathParams = std::map<std::string, std::string>;

/// One declared input; build it with path_param, query, form_field, body_field or
/// json_object_body. Form fields sent empty count as missing. `body` inputs are the
/// members of the route's JSON body model (the route then has a JSON body).
struct InputSpec {
  Source source;
  std::string name;
  InputType type;
  std::optional<InputValue> default_value = std::nullopt;  // none: the input is required
  bool handed_over = true;  // false: checked as declared, not given to the handler

  bool required() const { return !default_value; }
  /// This input made optional: when absent it takes `value`, which must be of its type.
  InputSpec or_default(InputValue value) const;
  /// This input checked as declared but not given to the handler, so its name may repeat
  /// one that is (a body "id" beside the path's "id").
  InputSpec checked_only() const;
};

InputSpec path_param(std::string name, InputType type);
InputSpec query(std::string name, InputType type);
InputSpec form_field(std::string name, InputType type);
InputSpec body_field(std::string name, InputType type);
/// The whole body as one JSON object, read whatever the content type says. A body that
/// is no JSON object does not stop the route: the handler learns it as it reads the body
/// (call.object_body() throws ObjectBodyError), so the route's own guard answers it.
InputSpec json_object_body();

/// Why a whole-object body could not be read: its nesting, its syntax, or no object.
struct ObjectBodyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The outcome of reading a whole-object body: the object, or why there is none.
struct ObjectBody {
  std::optional<Json> object;
  std::string failure;
};

/// What a handler receives: the request and its declared inputs, typed. Reading an input
/// the route did not declare with that type is a programming fault (std::logic_error).
class Call {
 public:
  explicit Call(Request& request, InputValues values = {},
                std::optional<ObjectBody> body = std::nullopt);

  Request& request;

  std::int64_t integer(std::string_view name) const;
  const std::string& text(std::string_view name) const;
  bool flag(std::string_view name) const;
  /// The declared json_object_body(); throws ObjectBodyError when the body is none.
  const Json& object_body() const;

 private:
  template <typename T>
  const T& value(std::string_view name, const char* type) const;

  InputValues values_;
  std::optional<ObjectBody> body_;
};

using Handler = std::function<Reply(Call&)>;
/// Lets the request through or throws HttpError (the refusal).
using AdmissionCheck = std::function<void(const Request&)>;

/// The worker pool a blocking route runs on.
enum class WorkPool {
  console,  // the console and everything else
  senders,  // bulk work that outside programs send (the sender EA's posts): a small pool of
            // its own, so that however much of it arrives, the console is not kept waiting
};

struct Route {
  std::string method;  // "GET", "POST", "DELETE"
  std::string path;    // "/accounts/update/{id}": a {name} segment is a path parameter
  std::vector<InputSpec> inputs = {};
  AdmissionCheck admission = nullptr;  // none: open to every caller
  Handler handler;
  /// Blocking routes (store work, admission reads) run on the worker pool; the others
  /// run inline on the event loop and must not block.
  bool blocking = true;
  WorkPool pool = WorkPool::console;  // for a blocking route
  /// False: other sites' pages may not read its replies (no cross-origin header, no
  /// preflight), for routes that programs call rather than browsers.
  bool cross_origin = true;
  /// False: no reply of this route is ever gzip-encoded, whatever the client asks for
  /// (the terminals' EAs cannot decode it).
  bool compressible = true;

  /// True when one of the inputs comes from `source`.
  bool declares(Source source) const;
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
