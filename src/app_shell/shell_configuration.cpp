/*
 * Assembles the shell's configuration in code: application identity, the one window, the default
 * icon, the command grants and the page's assets. The grants come from a table included at compile
 * time, are flattened into one key per command, and each key is then tied to the window that may
 * use it.
 */
#include "app_shell/shell_configuration.h"

#include "zorvelin/version.h"

namespace zv::app {
namespace {

struct PluginGrant {
  const char* plugin;
  std::vector<const char*> commands;
};

// The page's grant; the rows live in a data file of their own, shared with the page's tests.
const std::vector<PluginGrant>& grants() {
  static const std::vector<PluginGrant> table = {
#include "app_shell/page_permissions.inc"
  };
  return table;
}

}  // namespace

std::vector<std::string> allowed_builtin_commands() {
  std::vector<std::string> keys;
  for (const PluginGrant& grant : grants()) {
    // Plugin "window" with command "hide" would give the key "plugin:window|hide".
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
  // Must stay equal to kMainWindowLabel, by which create_main_window finds this entry, and to the
  // label in the grants below.
  main.label = "main";
  // The window needs a data folder that is chosen at run time, so create_main_window makes it
  // later from this entry.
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
