#pragma once
// What every desktop shell answers the same way among its built-in "plugin:"
// commands: the application's own names and the actions on a window.

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell_context.h"
#include "records/json_writer.h"

namespace zv::shell {

enum class WindowAction { minimize, toggle_maximize, close, start_dragging };

// The action a built-in name (without "plugin:") asks of a window, or none when it
// names no window action.
inline std::optional<WindowAction> builtin_window_action(std::string_view name) {
  if (!name.starts_with("window|")) return std::nullopt;
  const std::string_view action = name.substr(7);
  if (action == "minimize") return WindowAction::minimize;
  if (action == "toggle_maximize" || action == "internal_toggle_maximize") return WindowAction::toggle_maximize;
  if (action == "close") return WindowAction::close;
  if (action == "start_dragging") return WindowAction::start_dragging;
  return std::nullopt;
}

// Does `action` on a shell's own window type, which has these four operations.
template <class ShellWindow>
void apply_window_action(ShellWindow& window, WindowAction action) {
  switch (action) {
    case WindowAction::minimize:
      (void)window.minimize();
      break;
    case WindowAction::toggle_maximize:
      window.toggle_maximize();
      break;
    case WindowAction::close:
      window.close();
      break;
    case WindowAction::start_dragging:
      window.start_dragging();
      break;
  }
}

// The answer, as JSON text, to a built-in "app|..." name (without "plugin:"), or
// none when it is not one of them.
inline std::optional<std::string> builtin_app_answer(const ShellContext& context, std::string_view name) {
  if (name == "app|version") return json::json_string(context.package.version);
  if (name == "app|name") return json::json_string(context.package.name);
  if (name == "app|identifier") return json::json_string(context.identifier);
  return std::nullopt;
}

}  // namespace zv::shell
