#include "app_shell/shell_configuration.h"

#include "zorvelin/version.h"

namespace zv::app {
namespace {

struct PluginGrant {
  const char* plugin;
  std::vector<const char*> commands;
};

// The default sets of the nine built-in plugins, plus the four window commands the
// page's title bar needs on top of the window plugin's default set.
const std::vector<PluginGrant>& grants() {
  static const std::vector<PluginGrant> table = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "shell_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
                "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
                "is_checked", "set_checked", "set_icon"}},
      {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                "is_absolute"}},
      {"resources", {"close"}},
      {"tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
                "set_show_menu_on_left_click"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
                  "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
                  "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
                  "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
                  "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
                  "internal_toggle_maximize", "close", "minimize", "start_dragging", "toggle_maximize"}},
  };
  return table;
}

}  // namespace

std::vector<std::string> allowed_builtin_commands() {
  std::vector<std::string> keys;
  for (const PluginGrant& grant : grants()) {
    for (const char* command : grant.commands) keys.push_back(std::string("plugin:") + grant.plugin + "|" + command);
  }
  return keys;
}

shell::ShellContext generate_context(const AssetTable& assets, std::optional<shell::Image> icon) {
  shell::ShellContext context;
  context.identifier = "com.zorvelin.apo";
  context.product_name = "澜岑";
  context.package = shell::PackageInfo{"澜岑", std::string(kAppVersion), "Zorvelin",
                                       "澜岑 — 极简 Windows 游戏调音台 for Equalizer APO", "zorvelin"};

  shell::WindowConfig main;
  main.label = "main";
  main.create_at_start = false;
  main.url = "index.html";
  main.title = "澜岑";
  main.width = 1000;
  main.height = 700;
  main.min_width = 960;
  main.min_height = 640;
  main.center = true;
  main.decorations = false;
  main.background_color = shell::Rgba{0x12, 0x12, 0x14, 0xFF};
  context.windows.push_back(std::move(main));

  context.default_window_icon = std::move(icon);
  for (std::string& key : allowed_builtin_commands()) {
    context.allowed_builtin_commands.emplace(std::move(key), std::vector<std::string>{"main"});
  }
  context.assets = assets;
  return context;
}

}  // namespace zv::app
