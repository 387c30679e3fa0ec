/*
 * Builds the tray icon and maps its events to two actions: show the main window, or quit. Menu
 * events are told apart by the item ids set here, and an unknown id does nothing. A second start
 * of the program takes the same path as the show item.
 */
#include "app_shell/tray.h"

#include "app_shell/main_window.h"
#include "app/window_close_state.h"

namespace zv::app {

shell::Status setup_tray(shell::App& app) {
  shell::TrayConfig tray;
  tray.tooltip = std::string(kTrayTooltip);
  tray.menu = {shell::MenuItem{std::string(kShowItemId), std::string(kShowItemText), true, ""},
               shell::MenuItem{std::string(kQuitItemId), std::string(kQuitItemText), true, ""}};
  tray.menu_on_left_click = false;
  // Without a loaded icon, tray.icon keeps its TrayConfig default.
  if (app.context().default_window_icon) tray.icon = *app.context().default_window_icon;
  tray.on_menu_event = [](shell::App& a, std::string_view id) { on_tray_menu_event(a, id); };
  tray.on_icon_event = [](shell::App& a, const shell::TrayIconEvent& e) { on_tray_icon_event(a, e); };
  return app.create_tray(std::move(tray));
}

void on_tray_menu_event(shell::App& app, std::string_view item_id) {
  if (item_id == kShowItemId) {
    show_main_window(app);
  } else if (item_id == kQuitItemId) {
    // Set before the exit request, so that on_window_event no longer turns a close into a hide.
    if (auto* close = app.state<WindowCloseState>()) close->close_allowed.store(true);
    app.request_exit(0);
  }
}

void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
  using E = shell::TrayIconEvent;
  // Reacting to the release alone makes one click show the window once, not on both press and
  // release.
  if (event.kind == E::Kind::click && event.button == E::Button::left && event.state == E::ButtonState::released) {
    show_main_window(app);
  }
}

void on_second_instance(shell::App& app, std::vector<std::string>, std::string) { show_main_window(app); }

}  // namespace zv::app
