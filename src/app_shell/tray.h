#pragma once
// The tray icon with its two-item menu, and the answer to a second start: both
// lead back to the main window; "quit" is the user's only way to end the program.

#include <string>
#include <string_view>
#include <vector>

#include "base/move_function.h"
#include "platform/shell.h"

namespace zv::app {

inline constexpr std::string_view kTrayTooltip = "澜岑";
inline constexpr std::string_view kShowItemId = "show";
inline constexpr std::string_view kQuitItemId = "quit";
inline constexpr std::string_view kShowItemText = "显示澜岑";
inline constexpr std::string_view kQuitItemText = "退出澜岑";
inline constexpr std::string_view kNoNotificationAreaLine =
    "[澜岑] no notification area shows the tray icon: closing the window minimises it instead of hiding it";

// Builds the icon and its menu; when no notification area shows it, says so in
// one line through `error_line`.
shell::Status setup_tray(shell::App& app, zv::MoveFunction<void(std::string_view)>& error_line);
void on_tray_menu_event(shell::App& app, std::string_view item_id);
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string working_directory);

}  // namespace zv::app
