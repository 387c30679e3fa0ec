/*
 * Writes a file of known bytes and checks that read_file_prefix_shared returns its beginning, up
 * to the given size, or an error number.
 */
#include "base/shared_file_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace zv {
namespace {

namespace fs = std::filesystem;

TEST(SharedFileRead, ReadsAtMostThePrefix) {
  const fs::path folder = fs::temp_directory_path() / ("zv-shared-read-" + std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  const fs::path file = folder / "data.bin";
  std::string bytes;
  // 7 is odd, so all 256 byte values occur before the pattern repeats, zero bytes and line breaks
  // among them.
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 7));
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  struct Row {
    std::size_t max;
    std::size_t got;
  };
  // Asking for 0 bytes succeeds with an empty result, and asking for 100000 yields the 3000 there
  // are.
  const Row rows[] = {{0, 0}, {1, 1}, {1040, 1040}, {2999, 2999}, {3000, 3000}, {100000, 3000}};
  for (const Row& row : rows) {
    const auto read = read_file_prefix_shared(file, row.max);
    ASSERT_TRUE(read) << row.max;
    EXPECT_EQ(*read, bytes.substr(0, row.got)) << row.max;
  }

  // "No such file": ENOENT and ERROR_FILE_NOT_FOUND are both 2.
  const auto missing = read_file_prefix_shared(folder / "missing.bin", 16);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), 2);
  // A folder is no file to read.
  EXPECT_FALSE(read_file_prefix_shared(folder, 16));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zv
