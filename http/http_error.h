#pragma once
// The three failure kinds that the error layer turns into JSON replies.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace quillet {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// A refusal raised by a route, the admission check or the routing: replied as
/// {"message": detail} with `status` and the extra `headers`.
struct HttpError : std::runtime_error {
  HttpError(int status, std::string detail, HeaderList headers = {})
      : std::runtime_error(detail),
        status(status),
        detail(std::move(detail)),
        headers(std::move(headers)) {}
  int status;
  std::string detail;
  HeaderList headers;
};

/// Declared inputs that failed to decode or convert: replied 422 {"message": [entries]}.
struct ValidationError : std::runtime_error {
  explicit ValidationError(Json entries)
      : std::runtime_error("validation failed"), entries(std::move(entries)) {}
  Json entries;  // array of {type, loc, msg, input[, ctx]}
};

/// A value that cannot be converted, parsed or encoded, caught nowhere before the
/// pipeline: replied 400 {"message": what()} with the line "ValueError: {what()}".
struct ValueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quillet
