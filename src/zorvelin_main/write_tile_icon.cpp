// Writes the program's drawn tile icon as an icon file for the Windows executable's
// resources: write_tile_icon OUTPUT.ico. Built and run on the build machine.

#include <array>
#include <cstdio>
#include <fstream>

#include "zorvelin_main/tile_icon_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_tile_icon OUTPUT.ico\n");
    return 2;
  }
  constexpr std::array<std::uint32_t, 5> sizes{16, 24, 32, 48, 256};
  const auto bytes = zv::tile_icon_file(sizes);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "write_tile_icon: %s cannot be written\n", argv[1]);
    return 1;
  }
  return 0;
}
