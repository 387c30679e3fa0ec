// The generated Unicode tables and the text rules built on them, checked against
// ICU over every code point.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include <random>
#include <string>
#include <vector>

#include "base/trim.h"
#include "base/unicode.h"
#include "base/unicode_properties.h"
#include "base/utf.h"

namespace zv {
namespace {

// Loops include this value, so they cover planes 0 to 16 completely.
constexpr UChar32 kLast = 0x10FFFF;

// Surrogates have no UTF-8 form, so the tests that encode a code point skip them. The property and
// category tests pass plain numbers and include them.
bool is_surrogate(UChar32 c) { return c >= 0xD800 && c <= 0xDFFF; }

// ICU's default (root) full lowercasing of UTF-8 text.
std::string icu_lowercase(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  // UTF-8 never needs more UTF-16 units than it has bytes, so this is ample. The extra 4 leave
  // room for a terminator and keep the buffer non-empty for empty text.
  std::vector<UChar> source(text.size() * 2 + 4);
  int32_t source_length = 0;
  u_strFromUTF8(source.data(), static_cast<int32_t>(source.size()), &source_length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status));
  // Lowercasing can lengthen text: U+0130 becomes i followed by U+0307, two units from one.
  std::vector<UChar> lowered(static_cast<std::size_t>(source_length) * 3 + 4);
  // ICU functions return at once when status already holds an error, so it is reset before the
  // next call.
  status = U_ZERO_ERROR;
  const int32_t n =
      u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), source.data(), source_length, "", &status);
  EXPECT_TRUE(U_SUCCESS(status));
  return utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(lowered.data()), static_cast<std::size_t>(n)));
}

// ICU's macro has two parts, as in "15.0", while our version string has three, hence the added
// ".0". If this test fails, differences in the tests below may come from the version and not from
// the tables.
TEST(UnicodeAgainstIcu, SameUnicodeVersion) {
  // The tables are compared with ICU only where both describe the same version.
  EXPECT_EQ(std::string(U_UNICODE_VERSION) + ".0", std::string(unicode_data_version()));
}

TEST(UnicodeAgainstIcu, BinaryPropertiesOfEveryCodePoint) {
  struct Property {
    const char* name;
    UProperty icu;
    bool (*ours)(char32_t);
  };
  const Property properties[] = {
      {"White_Space", UCHAR_WHITE_SPACE, is_white_space},
      {"Grapheme_Extend", UCHAR_GRAPHEME_EXTEND, is_grapheme_extend},
      {"Default_Ignorable_Code_Point", UCHAR_DEFAULT_IGNORABLE_CODE_POINT, is_default_ignorable},
      {"Cased", UCHAR_CASED, is_cased},
      {"Case_Ignorable", UCHAR_CASE_IGNORABLE, is_case_ignorable},
  };
  for (const Property& p : properties) {
    int mismatches = 0;
    // Stops after five mismatches for this property, so a badly wrong table does not flood the
    // log. The counter restarts for the next property.
    for (UChar32 c = 0; c <= kLast && mismatches < 5; ++c) {
      const bool icu = u_hasBinaryProperty(c, p.icu) != 0;
      if (icu != p.ours(static_cast<char32_t>(c))) {
        ADD_FAILURE() << p.name << " differs at U+" << std::hex << c;
        ++mismatches;
      }
    }
  }
}

TEST(UnicodeAgainstIcu, GeneralCategoriesOfEveryCodePoint) {
  struct Category {
    const char* name;
    // Same type as the result of u_charType, which gives a code point exactly one general
    // category. A plain comparison is therefore enough.
    int8_t icu;
    bool (*ours)(char32_t);
  };
  const Category categories[] = {
      {"Cc", U_CONTROL_CHAR, is_control},
      {"Cf", U_FORMAT_CHAR, is_format},
      {"Co", U_PRIVATE_USE_CHAR, is_private_use},
      {"Cn", U_UNASSIGNED, is_unassigned},
  };
  for (const Category& cat : categories) {
    int mismatches = 0;
    for (UChar32 c = 0; c <= kLast && mismatches < 5; ++c) {
      const bool icu = u_charType(c) == cat.icu;
      if (icu != cat.ours(static_cast<char32_t>(c))) {
        ADD_FAILURE() << cat.name << " differs at U+" << std::hex << c;
        ++mismatches;
      }
    }
  }
}

TEST(UnicodeAgainstIcu, LowercaseOfEveryCodePoint) {
  int mismatches = 0;
  for (UChar32 c = 0; c <= kLast && mismatches < 5; ++c) {
    if (is_surrogate(c)) continue;
    std::string one;
    // The code point stands alone, so sigma has no letter before it and becomes U+03C3 here. The
    // final form U+03C2 needs context, which the random texts supply.
    append_utf8(one, static_cast<char32_t>(c));
    const std::string ours = to_lowercase(one);
    const std::string icu = icu_lowercase(one);
    if (ours != icu) {
      ADD_FAILURE() << "lowercase differs at U+" << std::hex << c;
      ++mismatches;
    }
  }
}

// Final sigma depends on context: random words over a small alphabet that mixes
// cased letters, case-ignorable marks, both-kinds characters and others.
TEST(UnicodeAgainstIcu, LowercaseOfRandomTextsWithSigma) {
  // Capital sigma fills 4 of the 19 places, so about one pick in five is a sigma. U+0345 and
  // U+02B0 are both cased and case-ignorable, the hardest kind for the context rule, because they
  // must be skipped and not taken as the neighbouring letter.
  const char32_t alphabet[] = {0x3A3, 0x3A3, 0x3A3, U'A',  U'b',   0x3B1,  U' ',  U'1', U'\'',  0x2019,
                               0x301, 0x345, 0x2B0, 0x130, 0x00AD, 0x200D, 0x3A3, U'.', 0x10400};
  // A fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  std::uniform_int_distribution<int> length(1, 7);
  int mismatches = 0;
  for (int i = 0; i < 20000 && mismatches < 5; ++i) {
    std::u32string text;
    for (int n = length(rng); n > 0; --n) text.push_back(alphabet[pick(rng)]);
    const std::string utf8 = code_points_to_utf8(text);
    if (to_lowercase(utf8) != icu_lowercase(utf8)) {
      ADD_FAILURE() << "lowercase differs for " << quoted_form(utf8);
      ++mismatches;
    }
  }
}

// The escape rule of the quoted form, restated from ICU's properties.
bool icu_needs_hex_escape(UChar32 c) {
  const int8_t type = u_charType(c);
  // These four are control characters too, so they must leave before the category check. They have
  // short escapes such as \t instead of the hex form.
  if (c == 0 || c == '\t' || c == '\n' || c == '\r') return false;
  if (type == U_CONTROL_CHAR || type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED || type == U_FORMAT_CHAR) {
    return true;
  }
  if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return true;
  // The bound keeps the ordinary blank U+0020 unescaped. White space at or below U+009F is
  // otherwise made of controls, which were handled above.
  if (c > 0x9F && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return true;
  // The halfwidth sound marks U+FF9E and U+FF9F extend graphemes but are printed as they are.
  return c >= 0x300 && c != 0xFF9E && c != 0xFF9F && u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
}

TEST(UnicodeAgainstIcu, QuotedFormOfEveryCodePoint) {
  int mismatches = 0;
  char hex[16];
  for (UChar32 c = 0; c <= kLast && mismatches < 5; ++c) {
    // Quote and backslash get a backslash in front, a case the expected text below does not build.
    // The QuotedForm table covers them.
    if (is_surrogate(c) || c == '"' || c == '\\') continue;
    std::string one;
    append_utf8(one, static_cast<char32_t>(c));
    std::string expected;
    if (c == 0) {
      expected = "\\0";
    } else if (c == '\t') {
      expected = "\\t";
    } else if (c == '\n') {
      expected = "\\n";
    } else if (c == '\r') {
      expected = "\\r";
    } else if (icu_needs_hex_escape(c)) {
      std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
      expected = hex;
    } else {
      expected = one;
    }
    if (quoted_form(one) != "\"" + expected + "\"") {
      ADD_FAILURE() << "quoted form differs at U+" << std::hex << c;
      ++mismatches;
    }
  }
}

TEST(UnicodeAgainstIcu, TrimOfEveryCodePoint) {
  int mismatches = 0;
  for (UChar32 c = 0; c <= kLast && mismatches < 5; ++c) {
    if (is_surrogate(c)) continue;
    std::string one;
    append_utf8(one, static_cast<char32_t>(c));
    // The same character on both sides tests both ends at once: white space leaves "x", anything
    // else leaves the whole text.
    const std::string text = one + "x" + one;
    const bool space = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0;
    if (trim_white_space(text) != (space ? "x" : text)) {
      ADD_FAILURE() << "trim differs at U+" << std::hex << c;
      ++mismatches;
    }
  }
}

// ICU also substitutes U+FFFD per maximal ill-formed subpart.
TEST(UnicodeAgainstIcu, LossyUtf8OfRandomBytes) {
  // The values sit at the edges of the ranges UTF-8 allows. For example, ED accepts 9F but not A0
  // as its second byte, and F4 accepts 8F but not 90. Random picks from here hit these limits far
  // more often than uniform bytes would.
  const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                       0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(interesting) - 1);
  std::uniform_int_distribution<int> length(1, 9);
  int mismatches = 0;
  for (int i = 0; i < 50000 && mismatches < 5; ++i) {
    std::string bytes;
    for (int n = length(rng); n > 0; --n) bytes.push_back(static_cast<char>(interesting[pick(rng)]));
    std::vector<UChar> icu(bytes.size() * 2 + 4);
    int32_t icu_length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(icu.data(), static_cast<int32_t>(icu.size()), &icu_length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    // Ends the test on an ICU error, since the buffer would then be no valid reference.
    ASSERT_TRUE(U_SUCCESS(status));
    const std::u16string expected(reinterpret_cast<const char16_t*>(icu.data()), static_cast<std::size_t>(icu_length));
    // The UTF-16 and UTF-8 paths are both held to ICU's result, so they must also agree on how
    // many U+FFFD a broken sequence gives.
    if (utf8_to_utf16(bytes) != expected || utf8_lossy(bytes) != utf16_to_utf8(expected)) {
      ADD_FAILURE() << "lossy decoding differs for " << quoted_form(utf8_lossy(bytes));
      ++mismatches;
    }
  }
}

}  // namespace
}  // namespace zv
