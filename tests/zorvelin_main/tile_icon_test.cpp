#include "zorvelin_main/tile_icon.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(TileIcon, RoundedTileWithItsGradient) {
  const shell::Image image = draw_tile_icon(64);
  ASSERT_EQ(image.width, 64u);
  ASSERT_EQ(image.height, 64u);
  ASSERT_EQ(image.rgba.size(), 64u * 64u * 4u);
  auto pixel = [&](int x, int y) { return &image.rgba[(static_cast<std::size_t>(y) * 64 + x) * 4]; };
  // The rounded corners are transparent, the edges' middles opaque.
  for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}}) EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
  for (auto [x, y] : {std::pair{32, 0}, {0, 32}, {63, 32}, {32, 63}}) EXPECT_EQ(pixel(x, y)[3], 255) << x << "," << y;
  // The gradient runs from #2e2e31 at the top to #111113 at the bottom.
  EXPECT_EQ(pixel(5, 0)[0] + 0, 0x2e);
  EXPECT_EQ(pixel(32, 0)[2] + 0, 0x31);
  EXPECT_EQ(pixel(32, 63)[0] + 0, 0x11);
  EXPECT_EQ(pixel(32, 63)[2] + 0, 0x13);
}

}  // namespace
}  // namespace zv
