#pragma once
// The built-in "plugin:" commands of the page protocol, answered the same way by
// every desktop shell: the page permissions decide first, then the
// application's own names, the page's event listeners and the actions on a
// window. A shell supplies only its window type and what a listener is for it.

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "platform/shell_context.h"
#include "platform/shell_listeners.h"
#include "records/json_value.h"
#include "records/json_writer.h"

namespace zv::shell {

enum class Builtin {
  app_version,
  app_name,
  app_identifier,
  listen,
  unlisten,
  minimize,
  toggle_maximize,
  close,
  start_dragging,
};

struct BuiltinRow {
  std::string_view name;  // without "plugin:"
  Builtin kind;
};

inline constexpr BuiltinRow kBuiltinTable[] = {
#include "platform/shell_builtin_table.inc"
};

// What a built-in name (without "plugin:") does, or none when no shell answers it.
inline std::optional<Builtin> find_builtin(std::string_view name) {
  for (const BuiltinRow& row : kBuiltinTable) {
    if (row.name == name) return row.kind;
  }
  return std::nullopt;
}

// What a shell answers, as the error's message, for a built-in the page
// permissions do not grant to the calling window.
inline std::string builtin_refused_text(std::string_view cmd) {
  return "Command " + std::string(cmd) + " not allowed by ACL";
}

// Whether the page permissions grant the built-in `cmd` ("plugin:window|close")
// to pages of the window `window_label`. A grant lists window labels, each
// compared whole: no label stands for others.
inline bool builtin_allowed(const ShellContext& context, std::string_view cmd, std::string_view window_label) {
  auto grant = context.allowed_builtin_commands.find(cmd);
  if (grant == context.allowed_builtin_commands.end()) return false;
  for (const std::string& label : grant->second) {
    if (label == window_label) return true;
  }
  return false;
}

// The shell's side of one built-in call. Window is the shell's own window type,
// which has minimize, toggle_maximize, close and start_dragging; Target is what
// a listener records of the calling page.
template <class Window, class Target>
struct BuiltinHost {
  const ShellContext& context;
  // The calling page's window.
  std::string_view window_label;
  // The page's listeners; null for a shell that hands every event to its one
  // client without them, which then refuses listen and unlisten as unsupported.
  EventListeners<Target>* listeners;
  // What listen records for the calling page.
  Target listening_page;
  // The window of a label, or null.
  zv::MoveFunction<Window*(std::string_view)> find_window;
};

// Answers the built-in call `cmd` (with "plugin:") for a page of host.window_label.
template <class Window, class Target>
void answer_builtin(BuiltinHost<Window, Target> host, const std::string& cmd, const json::Value& args, Answer answer) {
  if (!builtin_allowed(host.context, cmd, host.window_label))
    return answer.reject(json::json_string(builtin_refused_text(cmd)));
  const std::string_view name = std::string_view(cmd).substr(std::string_view("plugin:").size());
  const std::optional<Builtin> kind = find_builtin(name);
  const bool unsupported = !kind || ((*kind == Builtin::listen || *kind == Builtin::unlisten) && !host.listeners);
  if (unsupported) return answer.reject(json::json_string("Command " + cmd + " is not supported by this shell"));
  const auto invalid_args = [&] { answer.reject(json::json_string("invalid args for command " + cmd)); };
  const json::Value* event = args.find("event");
  switch (*kind) {
    case Builtin::app_version:
      return answer.resolve(json::json_string(host.context.package.version));
    case Builtin::app_name:
      return answer.resolve(json::json_string(host.context.package.name));
    case Builtin::app_identifier:
      return answer.resolve(json::json_string(host.context.identifier));
    case Builtin::listen: {
      const json::Value* handler = args.find("handler");
      const auto handler_id = handler ? page_handler_id(*handler) : std::nullopt;
      if (!event || !event->is_string() || !is_valid_event_name(event->as_string()) || !handler_id) {
        return invalid_args();
      }
      const std::uint64_t id = host.listeners->listen(event->as_string(), *handler_id, std::move(host.listening_page));
      return answer.resolve(std::to_string(id));
    }
    case Builtin::unlisten: {
      const json::Value* id = args.find("eventId");
      if (!event || !event->is_string() || !id || !id->is_unsigned()) return invalid_args();
      host.listeners->unlisten(event->as_string(), id->as_unsigned());
      return answer.resolve("null");
    }
    case Builtin::minimize:
    case Builtin::toggle_maximize:
    case Builtin::close:
    case Builtin::start_dragging:
      break;
  }
  const json::Value* given = args.find("label");
  Window* target =
      host.find_window(given && given->is_string() ? std::string_view(given->as_string()) : host.window_label);
  if (!target) return answer.reject(json::json_string("window not found"));
  switch (*kind) {
    case Builtin::minimize:
      (void)target->minimize();
      break;
    case Builtin::toggle_maximize:
      target->toggle_maximize();
      break;
    case Builtin::close:
      target->close();
      break;
    case Builtin::start_dragging:
      target->start_dragging();
      break;
    case Builtin::app_version:
    case Builtin::app_name:
    case Builtin::app_identifier:
    case Builtin::listen:
    case Builtin::unlisten:
      break;
  }
  answer.resolve("null");
}

}  // namespace zv::shell
