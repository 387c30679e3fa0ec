#pragma once
// The one window "main": made once at start-up with a data folder the program
// chooses itself, brought forward on request, and hidden instead of closed
// until the tray's quit item allows the close.

#include <string_view>

#include "app_shell/web_view_data_folder.h"
#include "app/window_close_state.h"
#include "base/move_function.h"
#include "platform/shell.h"

namespace zv::app {

inline constexpr std::string_view kMainWindowLabel = "main";

shell::Status create_main_window(shell::App& app, const DataFolderSources& sources,
                                 zv::MoveFunction<void(std::string_view)>& error_line);

// Unminimise, show and focus; each request on its own, failures ignored. Nothing
// happens before the window exists.
void show_main_window(shell::App& app);

void on_window_event(WindowCloseState& close, shell::Window& window, shell::WindowEvent& event);

}  // namespace zv::app
