#include "zorvelin_main/tile_icon_file.h"

#include "zorvelin_main/tile_icon.h"

namespace zv {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// One image as the icon format keeps it: a bitmap header whose height counts the
// colour rows and the mask's, the BGRA rows bottom-up, then the 1-bit mask, all
// clear (the alpha decides), in rows of whole 32-bit words.
std::vector<std::uint8_t> icon_image(const shell::Image& image) {
  const std::uint32_t mask_row = (image.width + 31) / 32 * 4;
  std::vector<std::uint8_t> out;
  put32(out, 40);
  put32(out, image.width);
  put32(out, image.height * 2);
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);  // no compression
  put32(out, image.width * image.height * 4 + mask_row * image.height);
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (std::uint32_t row = image.height; row-- > 0;) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.rgba[(std::size_t{row} * image.width + x) * 4];
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  out.insert(out.end(), std::size_t{mask_row} * image.height, 0);
  return out;
}

}  // namespace

std::vector<std::uint8_t> tile_icon_file(std::span<const std::uint32_t> sizes) {
  std::vector<std::vector<std::uint8_t>> images;
  for (std::uint32_t size : sizes) images.push_back(icon_image(draw_tile_icon(size)));
  std::vector<std::uint8_t> out;
  put16(out, 0);
  put16(out, 1);  // an icon, not a cursor
  put16(out, static_cast<std::uint32_t>(sizes.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // 256 is written as 0.
    out.push_back(static_cast<std::uint8_t>(sizes[i] & 0xFF));
    out.push_back(static_cast<std::uint8_t>(sizes[i] & 0xFF));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<std::uint32_t>(images[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

}  // namespace zv
