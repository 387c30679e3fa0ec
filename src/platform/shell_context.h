#pragma once
// The shell configuration: a read-only value built once at start-up and handed
// to the shell's build step with the embedded page. It says who the
// application is, which windows exist, which of the shell's own built-in
// commands the page may call, and which icon windows and the tray use.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_table.h"

namespace zv::shell {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0xFF;
};

// An image as 32-bit RGBA pixels, row by row.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

// One window of the configuration. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  bool create_at_start = true;     // false: the program builds it itself
  std::string url = "index.html";  // a page of the embedded table
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool shadow = true;
  bool drag_drop = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  std::optional<Rgba> background_color;
  // The web view's profile folder (local storage lives there); none: the shell's default.
  std::optional<std::filesystem::path> data_directory;
};

// What the shell's built-in application commands answer from.
struct PackageInfo {
  std::string name;
  std::string version;  // the build's own (zorvelin/version.h)
  std::string authors;
  std::string description;
  std::string short_name;
};

struct ShellContext {
  std::string identifier;  // also the key of the single-instance guard
  std::string product_name;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::optional<Image> default_window_icon;
  // Built-in commands the page may call ("plugin:window|close"), each with the
  // labels of the windows whose pages may call it; any other "plugin:" name is
  // refused. The program's own commands are not listed and are never refused.
  std::map<std::string, std::vector<std::string>, std::less<>> allowed_builtin_commands;
  AssetTable assets;

  // The window configuration whose label is exactly `label`.
  const WindowConfig* find_window(std::string_view label) const {
    for (const WindowConfig& window : windows) {
      if (window.label == label) return &window;
    }
    return nullptr;
  }
};

}  // namespace zv::shell
