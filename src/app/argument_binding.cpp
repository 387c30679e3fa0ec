/*
 * Binds one argument at a time and words each failure as the full text of the answer. The value
 * binders share one lookup, which treats a bytes payload and refused JSON as having no arguments,
 * and a second helper then works out which of the causes to name. Kinds are checked and never
 * converted, so a number is not taken for a string. State comes from the application and bypasses
 * the arguments.
 */
#include "app/argument_binding.h"

#include "records/decode_messages.h"

namespace zv::app {

// The key `id`, the command `save` and the message "m" give: invalid args `id` for command `save`:
// m. The messages for a missing key and a bytes payload are built to be placed inside this text.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(message);
  return text;
}

std::string missing_key_message(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

std::string bytes_payload_message(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return text;
}

std::string state_not_managed_text(std::string_view key, std::string_view command) {
  std::string text = "state not managed for field `";
  text.append(key)
      .append("` on command `")
      .append(command)
      .append("`. You must register the state with the shell (Builder::manage) before using this command");
  return text;
}

namespace {

// Whether the request carries no arguments to read at all (raw bytes, or a text
// the JSON reader refused).
bool unreadable(const BindingSite& site) {
  return site.request.bytes_payload || site.request.arguments_error.has_value();
}

// Null stands for unreadable arguments as well as for a missing key; absent() tells the cases
// apart when it builds the answer.
const json::Value* lookup(const BindingSite& site, std::string_view key) {
  if (unreadable(site)) return nullptr;
  return site.request.arguments.find(key);
}

// A refused text is answered with the reader's own message: calling the key
// missing would name a key that was sent.
Bound<const json::Value*> absent(const BindingSite& site, std::string_view key) {
  // The order matters: the two unreadable cases are tested first, and the key is called missing
  // only when the arguments could be read.
  const std::string message = site.request.bytes_payload     ? bytes_payload_message(site.command, key)
                              : site.request.arguments_error ? *site.request.arguments_error
                                                             : missing_key_message(site.command, key);
  return zv::unexpected(invalid_args_text(key, site.command, message));
}

std::string wrong_kind(const BindingSite& site, std::string_view key, const json::Value& value,
                       std::string_view wanted) {
  return invalid_args_text(key, site.command, json::type_message(json::found_name(value), wanted));
}

}  // namespace

// A key sent with null is present and yields a pointer to a null value, so bind_bool and
// bind_string answer it as a wrong kind and not as a missing key.
Bound<const json::Value*> bind_present(const BindingSite& site, std::string_view key) {
  const json::Value* value = lookup(site, key);
  if (value == nullptr) return absent(site, key);
  return value;
}

Bound<bool> bind_bool(const BindingSite& site, std::string_view key) {
  Bound<const json::Value*> value = bind_present(site, key);
  // The value types of the two results differ, so the failure is wrapped anew; its text is moved
  // on unchanged.
  if (!value) return zv::unexpected(std::move(value.error()));
  if (!(*value)->is_bool()) {
    return zv::unexpected(wrong_kind(site, key, **value, "a boolean"));
  }
  return (*value)->as_bool();
}

Bound<std::string> bind_string(const BindingSite& site, std::string_view key) {
  Bound<const json::Value*> value = bind_present(site, key);
  if (!value) return zv::unexpected(std::move(value.error()));
  if (!(*value)->is_string()) {
    return zv::unexpected(wrong_kind(site, key, **value, "a string"));
  }
  return (*value)->as_string();
}

Bound<std::optional<std::string>> bind_optional_string(const BindingSite& site, std::string_view key) {
  // Tested before the lookup, whose null would otherwise pass for an omitted key and turn
  // unreadable arguments into a success without a string.
  if (unreadable(site)) return zv::unexpected(std::move(absent(site, key).error()));
  const json::Value* value = lookup(site, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) {
    return zv::unexpected(wrong_kind(site, key, *value, "a string"));
  }
  return std::optional<std::string>(value->as_string());
}

Bound<json::Value> bind_json(const BindingSite& site, std::string_view key) {
  Bound<const json::Value*> value = bind_present(site, key);
  if (!value) return zv::unexpected(std::move(value.error()));
  // Returns a copy, so the caller does not depend on the request's own value.
  return **value;
}

Bound<void*> bind_state(const BindingSite& site, std::string_view key, std::type_index type) {
  // A request without an application is answered like one whose state was never registered.
  void* state = site.request.origin.app == nullptr ? nullptr : site.request.origin.app->find_state(type);
  if (state == nullptr) return zv::unexpected(state_not_managed_text(key, site.command));
  // The pointer carries no type; bind_typed_state casts it, so the type asked for here must be the
  // one cast to.
  return state;
}

}  // namespace zv::app
