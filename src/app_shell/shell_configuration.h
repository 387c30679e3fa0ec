#pragma once
// The shell configuration compiled into the program: who the application is, its
// one window "main" (made by the program, not at start), the built-in commands its
// page may call, the default window icon and the embedded page.

#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "platform/asset_table.h"
#include "platform/shell_context.h"

namespace zv::app {

// The built-in commands granted to the window "main" (local pages only).
std::vector<std::string> allowed_builtin_commands();

// `icon`: the default window icon, when one could be loaded.
shell::ShellContext generate_context(const AssetTable& assets, std::optional<shell::Image> icon);

}  // namespace zv::app
