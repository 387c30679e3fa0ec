/*
 * Pins the values that generate_context puts in the shell context: the app's identity, the single
 * window declaration and the list of built-in commands the page may call. An empty asset table and
 * no icon are enough, as neither is examined here. A deliberate change to the configuration has to
 * be made in these expectations too.
 */
#include "app_shell/shell_configuration.h"

#include <gtest/gtest.h>

#include <set>

#include "zorvelin/version.h"

namespace zv::app {
namespace {

TEST(ShellConfiguration, IdentityAndTheMainWindow) {
  const shell::ShellContext context = generate_context(AssetTable(), std::nullopt);
  EXPECT_EQ(context.identifier, "com.zorvelin.apo");
  EXPECT_EQ(context.product_name, "澜岑");
  EXPECT_EQ(context.package.version, kAppVersion);
  EXPECT_EQ(context.package.name, "澜岑");
  EXPECT_EQ(context.package.authors, "Zorvelin");
  EXPECT_EQ(context.package.short_name, "zorvelin");
  ASSERT_EQ(context.windows.size(), 1u);
  const shell::WindowConfig& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  // The shell must not open this window by itself: its data folder is chosen at run time, and
  // create_main_window makes it afterwards.
  EXPECT_FALSE(main.create_at_start);
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "澜岑");
  EXPECT_EQ(main.width, 1000);
  EXPECT_EQ(main.height, 700);
  EXPECT_EQ(main.min_width, 960);
  EXPECT_EQ(main.min_height, 640);
  // These are optional values tested for presence, so a position of 0 would fail as well.
  EXPECT_FALSE(main.max_width || main.max_height || main.x || main.y);
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.resizable && main.visible && main.focus);
  ASSERT_TRUE(main.background_color);
  EXPECT_EQ(main.background_color->red, 0x12);
  EXPECT_EQ(main.background_color->green, 0x12);
  EXPECT_EQ(main.background_color->blue, 0x14);
  EXPECT_EQ(main.background_color->alpha, 0xFF);
  EXPECT_FALSE(main.data_directory);
}

TEST(ShellConfiguration, PagePermissions) {
  const shell::ShellContext context = generate_context(AssetTable(), std::nullopt);
  const auto& allowed = context.allowed_builtin_commands;
  EXPECT_EQ(allowed.size(), 96u);
  // Counts by plugin show where a command was added or lost, which the total of 96 alone would
  // not.
  std::map<std::string, int> per_plugin;
  for (const auto& [key, labels] : allowed) {
    EXPECT_EQ(labels, std::vector<std::string>{"main"}) << key;
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // "plugin:" has 7 characters. In "plugin:window|close" the bar is at 13, so 13 - 7 = 6
    // characters are taken, giving "window".
    per_plugin[key.substr(7, key.find('|') - 7)]++;
  }
  const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},   {"image", 5},
                                               {"menu", 22}, {"path", 8},    {"resources", 1},
                                               {"tray", 12}, {"webview", 4}, {"window", 32}};
  EXPECT_EQ(per_plugin, expected);
  for (const char* key : {"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten", "plugin:window|close",
                          "plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|start_dragging",
                          "plugin:window|internal_toggle_maximize"}) {
    EXPECT_TRUE(allowed.contains(key)) << key;
  }
  // Must stay out of the list. The last name has no plugin prefix, as it is not a built-in
  // command.
  for (const char* key : {"plugin:window|set_title", "plugin:window|destroy", "plugin:app|exit",
                          "plugin:webview|create_webview_window", "start_audio_engine"}) {
    EXPECT_FALSE(allowed.contains(key)) << key;
  }
}

}  // namespace
}  // namespace zv::app
