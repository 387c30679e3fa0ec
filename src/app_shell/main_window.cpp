/*
 * Creates, raises and hides the window labelled kMainWindowLabel. Creation takes the declared
 * configuration and fills in a data folder that passed a write test, so it fails before any window
 * exists when either is missing. A close request hides the window unless WindowCloseState allows
 * it, which the tray's quit item arranges before asking for exit.
 */
#include "app_shell/main_window.h"

namespace zv::app {

shell::Status create_main_window(shell::App& app, const DataFolderSources& sources,
                                 zv::MoveFunction<void(std::string_view)>& error_line) {
  const shell::WindowConfig* declared = app.context().find_window(kMainWindowLabel);
  if (!declared) return zv::unexpected(shell::ShellError{"missing `main` window config"});
  // A copy, because the context's own entry is const.
  shell::WindowConfig config = *declared;

  auto folder = choose_data_folder(data_folder_candidates(sources), error_line);
  if (!folder) return zv::unexpected(shell::ShellError{folder.error()});
  config.data_directory = *folder;

  auto window = app.create_window(config);
  if (!window) return zv::unexpected(window.error());
  (void)(*window)->unminimize();
  (void)(*window)->show();
  (void)(*window)->set_focus();
  return {};
}

void show_main_window(shell::App& app) {
  shell::Window* window = app.window(kMainWindowLabel);
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

void on_window_event(WindowCloseState& close, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEvent::Kind::close_requested) return;
  if (close.close_allowed.load()) return;
  // The close is cancelled so that the hidden window still exists for show_main_window to bring
  // back.
  event.prevent_close();
  (void)window.hide();
}

}  // namespace zv::app
