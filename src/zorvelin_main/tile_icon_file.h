#pragma once
// The drawn tile icon as a Windows icon file (.ico), one 32-bit image with its
// alpha per size, for the executable's icon resource. Made on the build machine.

#include <cstdint>
#include <span>
#include <vector>

namespace zv {

// Sizes from 1 to 256 pixels.
std::vector<std::uint8_t> tile_icon_file(std::span<const std::uint32_t> sizes);

}  // namespace zv
