#pragma once
// Binding of one command argument by its key, with the shell's English texts.
// Every binder returns the bound value or the whole text the request is
// answered with; the dispatcher stops at the first failure.

#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "base/expected.h"
#include "platform/shell.h"
#include "records/json_value.h"

namespace zv::app {

// The request being bound and the command it matched.
struct BindingSite {
  const shell::Request& request;
  std::string_view command;
};

template <class T>
using Bound = zv::Expected<T, std::string>;

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message);
std::string missing_key_message(std::string_view command, std::string_view key);
std::string bytes_payload_message(std::string_view command, std::string_view key);
std::string state_not_managed_text(std::string_view key, std::string_view command);

// The key's value; a missing key (also when the arguments are no object) or a
// bytes payload fails with its invalid-arguments text.
Bound<const json::Value*> bind_present(const BindingSite& site, std::string_view key);

Bound<bool> bind_bool(const BindingSite& site, std::string_view key);
Bound<std::string> bind_string(const BindingSite& site, std::string_view key);
// A missing key and null both give no string.
Bound<std::optional<std::string>> bind_optional_string(const BindingSite& site, std::string_view key);
// The value whole, null included.
Bound<json::Value> bind_json(const BindingSite& site, std::string_view key);
// The managed state of `type`; the arguments are not read.
Bound<void*> bind_state(const BindingSite& site, std::string_view key, std::type_index type);

// The same, as the state's own type, which `type` names.
template <class T>
Bound<T*> bind_typed_state(const BindingSite& site, std::string_view key, std::type_index type) {
  Bound<void*> state = bind_state(site, key, type);
  if (!state) return zv::unexpected(std::move(state.error()));
  return static_cast<T*>(*state);
}

// A record through its argument decoder, which gets the key's value and
// returns the record or its message.
template <class Decoder>
auto bind_record(const BindingSite& site, std::string_view key, Decoder decode)
    -> Bound<typename decltype(decode(std::declval<const json::Value&>()))::value_type> {
  Bound<const json::Value*> value = bind_present(site, key);
  if (!value) return zv::unexpected(std::move(value.error()));
  auto record = decode(**value);
  if (!record) return zv::unexpected(invalid_args_text(key, site.command, record.error()));
  return std::move(*record);
}

}  // namespace zv::app
