#pragma once
// The tray icon with its two-item menu, and the answer to a second start: both
// lead back to the main window; "quit" is the user's only way to end the program.

#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace zv::app {

inline constexpr std::string_view kTrayTooltip = "澜岑";
inline constexpr std::string_view kShowItemId = "show";
inline constexpr std::string_view kQuitItemId = "quit";
inline constexpr std::string_view kShowItemText = "显示澜岑";
inline constexpr std::string_view kQuitItemText = "退出澜岑";

shell::Status setup_tray(shell::App& app);
void on_tray_menu_event(shell::App& app, std::string_view item_id);
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string working_directory);

}  // namespace zv::app
