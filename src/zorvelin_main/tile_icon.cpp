#include "zorvelin_main/tile_icon.h"

#include <algorithm>
#include <cmath>

namespace zv {
namespace {

// Coverage of a pixel by a rounded square of side `size` and corner radius `r`,
// sampled 4 by 4.
double coverage(double x, double y, double size, double r) {
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
      const double cx = std::clamp(px, r, size - r), cy = std::clamp(py, r, size - r);
      if ((px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r) ++inside;
    }
  }
  return inside / 16.0;
}

}  // namespace

shell::Image draw_tile_icon(std::uint32_t size) {
  shell::Image image{size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4)};
  const double s = size, radius = s * 18.0 / 64.0;
  for (std::uint32_t y = 0; y < size; ++y) {
    const double t = size > 1 ? static_cast<double>(y) / (size - 1) : 0;
    const double base[3] = {0x2e + (0x11 - 0x2e) * t, 0x2e + (0x11 - 0x2e) * t, 0x31 + (0x13 - 0x31) * t};
    for (std::uint32_t x = 0; x < size; ++x) {
      double rgb[3] = {base[0], base[1], base[2]};
      // The mark: a light bar, where the page icon carries its character.
      const double u = (x + 0.5) / s, v = (y + 0.5) / s;
      if (u > 0.30 && u < 0.70 &&
          ((v > 0.28 && v < 0.38) || (v > 0.62 && v < 0.72) || (u < 0.40 && v >= 0.28 && v <= 0.72))) {
        rgb[0] = rgb[1] = rgb[2] = 255;
      }
      const double a = coverage(x, y, s, radius);
      std::uint8_t* p = &image.rgba[(std::size_t{y} * size + x) * 4];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(rgb[c]));
      p[3] = static_cast<std::uint8_t>(std::lround(a * 255));
    }
  }
  return image;
}

}  // namespace zv
