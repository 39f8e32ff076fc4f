#include "http/route.h"

#include <algorithm>
#include <stdexcept>

namespace quillet {
namespace {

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

}  // namespace

InputSpec InputSpec::or_default(InputValue value) const {
  if (!has_type(value, type))
    throw std::logic_error("the default of input \"" + name + "\" is not of its type");
  InputSpec optional = *this;
  optional.default_value = std::move(value);
  return optional;
}

InputSpec InputSpec::checked_only() const {
  InputSpec checked = *this;
  checked.handed_over = false;
  return checked;
}

InputSpec path_param(std::string name, InputType type) {
  return {.source = Source::path, .name = std::move(name), .type = type};
}

InputSpec query(std::string name, InputType type) {
  return {.source = Source::query, .name = std::move(name), .type = type};
}

InputSpec form_field(std::string name, InputType type) {
  return {.source = Source::form, .name = std::move(name), .type = type};
}

InputSpec body_field(std::string name, InputType type) {
  return {.source = Source::body, .name = std::move(name), .type = type};
}

InputSpec json_object_body() {
  return {.source = Source::whole_body, .name = "body", .type = InputType::json_object};
}

Call::Call(Request& request, InputValues values, std::optional<ObjectBody> body)
    : request(request), values_(std::move(values)), body_(std::move(body)) {}

template <typename T>
const T& Call::value(std::string_view name, const char* type) const {
  auto it = values_.find(name);
  if (it == values_.end() || !std::holds_alternative<T>(it->second))
    throw std::logic_error("the route declares no " + std::string(type) + " input \"" +
                           std::string(name) + "\"");
  return std::get<T>(it->second);
}

std::int64_t Call::integer(std::string_view name) const {
  return value<std::int64_t>(name, "integer");
}

const std::string& Call::text(std::string_view name) const {
  return value<std::string>(name, "text");
}

bool Call::flag(std::string_view name) const { return value<bool>(name, "boolean"); }

const Json& Call::object_body() const {
  if (!body_) throw std::logic_error("the route declares no whole JSON object body");
  if (!body_->object) throw ObjectBodyError(body_->failure);
  return *body_->object;
}

bool Route::declares(Source source) const {
  return std::any_of(inputs.begin(), inputs.end(),
                     [source](const InputSpec& spec) { return spec.source == source; });
}

}  // namespace quillet
