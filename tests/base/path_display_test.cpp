/*
 * Checks the way from native paths to UTF-8 text and back. path_display puts U+FFFD where the
 * native name is not valid Unicode, so that direction can lose data, while text that starts as
 * valid UTF-8 must return unchanged.
 */
#include "base/path_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zv {
namespace {

TEST(PathDisplay, LossyUnicodeForm) {
  struct Row {
    const char* name;
    std::filesystem::path::string_type native;
    std::string display;
  };
#ifdef _WIN32
  const Row rows[] = {
      {"plain", L"C:\\Users\\a\\x.txt", "C:\\Users\\a\\x.txt"},
      {"chinese", L"C:\\\u6F9C\u5C91\\x", "C:\\\xE6\xBE\x9C\xE5\xB2\x91\\x"},
      {"lone surrogate", std::wstring{L'C', L':', L'\\', wchar_t(0xD800), L'x'}, "C:\\\xEF\xBF\xBDx"},
  };
#else
  // EF BF BD is U+FFFD in UTF-8. The two bytes E6 BE begin one three-byte character, so together
  // they become one mark, and the slash after them survives.
  const Row rows[] = {
      {"plain", "/home/a/x.txt", "/home/a/x.txt"},
      {"chinese", "/tmp/\xE6\xBE\x9C\xE5\xB2\x91", "/tmp/\xE6\xBE\x9C\xE5\xB2\x91"},
      {"latin-1 byte", "/tmp/caf\xE9.txt", "/tmp/caf\xEF\xBF\xBD.txt"},
      {"cut sequence", "/tmp/\xE6\xBE/x", "/tmp/\xEF\xBF\xBD/x"},
  };
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(path_display(std::filesystem::path(row.native)), row.display);
  }
}

TEST(PathDisplay, FromUtf8RoundTrips) {
  const std::string text = "\xE6\xBE\x9C\xE5\xB2\x91/zorvelin-engine.log";
  const std::filesystem::path path = path_from_utf8(text);
  EXPECT_EQ(path.filename(), std::filesystem::path(u8"zorvelin-engine.log"));
  EXPECT_EQ(path.parent_path(), std::filesystem::path(u8"\u6F9C\u5C91"));
  EXPECT_EQ(path_display(path), text);
}

}  // namespace
}  // namespace zv
