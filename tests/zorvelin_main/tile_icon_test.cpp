/*
 * Checks the drawn tile's pixels on their own, then uses the same drawing as the reference for the
 * icon file. The second test walks the file with a running end offset, so each image must start
 * where the one before stopped and the last must finish the file.
 */
#include "zorvelin_main/tile_icon.h"

#include <gtest/gtest.h>

#include <array>

#include "zorvelin_main/tile_icon_file.h"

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
  // Adding 0 promotes the byte to int, so a failure prints a plain number, not a character.
  EXPECT_EQ(pixel(32, 0)[2] + 0, 0x31);
  EXPECT_EQ(pixel(32, 63)[0] + 0, 0x11);
  EXPECT_EQ(pixel(32, 63)[2] + 0, 0x13);
}

std::uint32_t read32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  // Little-endian; at() throws past the end. The top byte is cast before its shift because 0x80 or
  // more would overflow a signed int.
  return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
         static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

// Read back as the system reads an icon file: the directory, then each image's
// header, its rows bottom-up in BGRA, and its mask.
TEST(TileIcon, IconFileHoldsTheDrawnTileAtEverySize) {
  constexpr std::array<std::uint32_t, 3> sizes{16, 33, 256};
  const std::vector<std::uint8_t> file = tile_icon_file(sizes);
  ASSERT_GE(file.size(), 6u);
  EXPECT_EQ(read32(file, 0), 0x0001'0000u);  // reserved 0, type 1 (icon)
  ASSERT_EQ(file[4] | file[5] << 8, 3);
  std::size_t end = 6 + 16 * sizes.size();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::size_t entry = 6 + 16 * i;
    // Mask rows hold one bit per pixel, padded to 4 bytes: 16 pixels take 4 bytes, 33 take 8.
    const std::uint32_t size = sizes[i], mask_row = (size + 31) / 32 * 4;
    // The directory has one byte per side, so 256 is stored as 0.
    EXPECT_EQ(file[entry], size % 256);
    EXPECT_EQ(file[entry + 1], size % 256);
    const std::uint32_t length = read32(file, entry + 8), offset = read32(file, entry + 12);
    EXPECT_EQ(offset, end);
    EXPECT_EQ(length, 40 + size * size * 4 + mask_row * size);
    end = offset + length;
    // Keeps the unchecked indexing below inside the file.
    ASSERT_LE(end, file.size());
    EXPECT_EQ(read32(file, offset), 40u);
    EXPECT_EQ(read32(file, offset + 4), size);
    // The header's height counts the colour rows and the mask rows together.
    EXPECT_EQ(read32(file, offset + 8), size * 2);
    const shell::Image drawn = draw_tile_icon(size);
    for (std::uint32_t y : {0u, size / 2, size - 1}) {
      for (std::uint32_t x : {0u, size / 2, size - 1}) {
        const std::uint8_t* want = &drawn.rgba[(std::size_t{y} * size + x) * 4];
        // Flips the row: at size 16, y = 0 is stored as row 15.
        const std::size_t at = offset + 40 + (std::size_t{size - 1 - y} * size + x) * 4;
        EXPECT_EQ((std::array{file[at + 2], file[at + 1], file[at], file[at + 3]}),
                  (std::array{want[0], want[1], want[2], want[3]}))
            << x << "," << y;
      }
    }
  }
  EXPECT_EQ(end, file.size());
}

}  // namespace
}  // namespace zv
