#pragma once
// The program's icon drawn in code, for systems without the Windows icon resource:
// the page icon's tile, a rounded square with a vertical gradient from #2e2e31 to
// #111113 and a light mark in its middle.

#include <cstdint>

#include "platform/shell_context.h"

namespace zv {

shell::Image draw_tile_icon(std::uint32_t size);

}  // namespace zv
