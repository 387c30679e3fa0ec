/*
 * Checks the conversion between UTF-8 text and the UTF-16LE bytes of a registry string value, one
 * test per direction, each over a table of rows.
 */
#include "platform/registry_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zv {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RegistryText, WritesUtf16LittleEndianWithItsNul) {
  struct Row {
    std::string text;
    Bytes data;
  };
  // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00, each stored low byte first.
  const Row rows[] = {
      {"", {0, 0}},
      {"A", {0x41, 0, 0, 0}},
      {"澜", {0x9C, 0x6F, 0, 0}},
      {"\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}},  // U+1F600 as a surrogate pair
  };
  for (const Row& row : rows) {
    const RegistryValue value = registry_text(row.text);
    EXPECT_EQ(value.type, RegistryValueType::string) << row.text;
    EXPECT_EQ(value.data, row.data) << row.text;
  }
}

TEST(RegistryText, ReadsUpToTheFirstNul) {
  struct Row {
    const char* label;
    Bytes data;
    std::string text;
  };
  // The lone surrogate's literal is split because \xBD would otherwise take the A as another hex
  // digit.
  const Row rows[] = {
      {"terminated", {0x41, 0, 0x42, 0, 0, 0}, "AB"},
      {"no terminator", {0x41, 0, 0x42, 0}, "AB"},
      {"text after the NUL", {0x41, 0, 0, 0, 0x42, 0}, "A"},
      {"odd last byte", {0x41, 0, 0x42}, "A"},
      {"empty", {}, ""},
      {"lone surrogate",
       {0x3D, 0xD8, 0x41, 0},
       "\xEF\xBF\xBD"
       "A"},
      {"surrogate pair", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, "\xF0\x9F\x98\x80"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(registry_text_of(RegistryValue{RegistryValueType::string, row.data}), row.text) << row.label;
  }
}

}  // namespace
}  // namespace zv
