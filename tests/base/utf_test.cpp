/*
 * Checks conversion between UTF-8, UTF-16 and code points, the two validity tests, and cutting
 * UTF-8 to a byte limit. Ill-formed input never fails a conversion: it turns into U+FFFD, and the
 * tables fix how many of them appear. The validity functions are checked on the same rows, so they
 * must agree with the decoders on what is ill-formed.
 */
#include "base/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace zv {
namespace {

TEST(Utf8Lossy, MaximalSubpartsBecomeOneReplacementEach) {
  struct Row {
    const char* name;
    std::string bytes;
    std::u32string expected;
  };
  // A maximal subpart is the longest start of a sequence that could still have become valid. In
  // the standard example F1 80 80 is broken off by E1 and gives one U+FFFD, then E1 80 gives one
  // and C2 gives one. In ED A0 80 the A0 may not follow ED, so the three bytes count singly and
  // give three.
  const Row rows[] = {
      {"valid ascii", "abc", U"abc"},
      {"valid mixed", "a\xC3\xA4\xE6\xBE\x9C\xF0\x9F\x8E\xA7", U"a\u00E4\u6F9C\U0001F3A7"},
      // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      {"lone continuation", "\x80", U"\uFFFD"},
      {"overlong two-byte lead", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 lead", "\xF5\x80", U"\uFFFD\uFFFD"},
      {"FF byte",
       "a\xFF"
       "b",
       U"a\uFFFDb"},
      {"truncated three-byte at end", "a\xE6\xBE", U"a\uFFFD"},
      {"truncated four-byte then ascii",
       "\xF0\x9F\x8E"
       "x",
       U"\uFFFDx"},
      {"highest code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"last before surrogates", "\xED\x9F\xBF", U"\uD7FF"},
      {"embedded NUL", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
      {"empty", "", U""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utf8_to_code_points(row.bytes), row.expected);
    EXPECT_EQ(utf8_lossy(row.bytes), code_points_to_utf8(row.expected));
    // Derives validity from the expected text, which works because no row here holds a genuine
    // U+FFFD. A row with one belongs in the next test.
    EXPECT_EQ(is_valid_utf8(row.bytes), row.expected.find(U'\uFFFD') == std::u32string::npos);
  }
}

TEST(Utf8Lossy, ValidTextIsUnchanged) {
  const std::string text = "\xE6\xBE\x9C\xE5\xB2\x91 \xEF\xBF\xBD ok";  // contains a real U+FFFD
  // Validity must come from the decoding itself. Searching the output for U+FFFD would wrongly
  // reject this text.
  EXPECT_TRUE(is_valid_utf8(text));
  EXPECT_EQ(utf8_lossy(text), text);
}

TEST(Utf16, ConversionsWithLoneSurrogates) {
  struct Row {
    const char* name;
    std::u16string utf16;
    std::string utf8;
    bool valid;
  };
  const Row rows[] = {
      {"ascii", u"abc", "abc", true},
      {"bmp", u"\u6F9C\u5C91", "\xE6\xBE\x9C\xE5\xB2\x91", true},
      {"pair", u"\U0001F3A7", "\xF0\x9F\x8E\xA7", true},
      {"lone high", std::u16string{u'a', char16_t(0xD83C), u'b'},
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"lone low", std::u16string{char16_t(0xDFA7)}, "\xEF\xBF\xBD", false},
      {"high at end", std::u16string{u'x', char16_t(0xD800)}, "x\xEF\xBF\xBD", false},
      {"reversed pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"two highs then low", std::u16string{char16_t(0xD83C), char16_t(0xD83C), char16_t(0xDFA7)},
       "\xEF\xBF\xBD\xF0\x9F\x8E\xA7", false},
      {"real replacement character", u"\uFFFD", "\xEF\xBF\xBD", true},
      {"empty", u"", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utf16_to_utf8(row.utf16), row.utf8);
    EXPECT_EQ(is_valid_utf16(row.utf16), row.valid);
    // A replaced surrogate cannot be recovered, so the way back is checked for valid rows alone.
    if (row.valid) {
      EXPECT_EQ(utf8_to_utf16(row.utf8), row.utf16);
    }
  }
  // Ill-formed UTF-8 reaches UTF-16 as U+FFFD per maximal subpart.
  EXPECT_EQ(utf8_to_utf16("a\xF1\x80\x80"
                          "b"),
            u"a\uFFFDb");
}

TEST(Utf8, TruncateKeepsWholeCharacters) {
  struct Row {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // The limit counts bytes, not characters. Two three-byte characters cut at 5 would split the
  // second, so the result falls back to 3 bytes. A four-byte character with a limit of 3 leaves
  // nothing.
  const Row rows[] = {
      {"zorvelin-analyzer", 15, "zorvelin-analyz"},
      {"short", 15, "short"},
      {"", 15, ""},
      {"abcdefghijklm\xC3\xA4", 14, "abcdefghijklm"},  // two-byte character cut at its start
      {"abcdefghijklm\xC3\xA4", 15, "abcdefghijklm\xC3\xA4"},
      {"\xE6\xBE\x9C\xE6\xBE\x9C", 5, "\xE6\xBE\x9C"},
      {"\xF0\x9F\x8E\xA7", 3, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(truncate_utf8(row.text, row.max), row.expected) << row.text << " / " << row.max;
  }
}

}  // namespace
}  // namespace zv
