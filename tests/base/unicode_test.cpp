/*
 * Checks quoting, lowercasing, case-insensitive search and property lookups against expected
 * values written out by hand. Inputs and results are UTF-8 strings, with harder characters built
 * from their code points by a small helper. Unlike a comparison with ICU, these tables pin chosen
 * cases one by one and need no further library.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/unicode_properties.h"
#include "base/utf.h"

namespace zv {
namespace {

using namespace std::string_literals;

// Encodes one code point, so rows can name characters by number instead of by their bytes.
std::string u8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

TEST(QuotedForm, Table) {
  struct Row {
    const char* name;
    std::string text;
    std::string quoted;
  };
  // The row of short escapes passes its length of 4 because a string built from the bare literal
  // would end at the leading NUL. U+FFFF and U+10FFFF are noncharacters, which Unicode counts as
  // unassigned, so they are escaped. An ill-formed byte is first read as U+FFFD, and that
  // character is then shown unescaped.
  const Row rows[] = {
      {"empty", "", "\"\""},
      {"plain", "Speakers (Realtek)", "\"Speakers (Realtek)\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"single quote unchanged", "it's", "\"it's\""},
      {"short escapes", std::string("\0\t\n\r", 4), "\"\\0\\t\\n\\r\""},
      {"other controls", "\x01\x1F\x7F\xC2\x80\xC2\x9F", "\"\\u{1}\\u{1f}\\u{7f}\\u{80}\\u{9f}\""},
      {"no-break space", u8(0xA0), "\"\\u{a0}\""},
      {"white space above U+009F",
       u8(0x1680) + u8(0x2000) + u8(0x200A) + u8(0x2028) + u8(0x2029) + u8(0x202F) + u8(0x205F) + u8(0x3000),
       "\"\\u{1680}\\u{2000}\\u{200a}\\u{2028}\\u{2029}\\u{202f}\\u{205f}\\u{3000}\""},
      {"ascii blank unchanged", "a b", "\"a b\""},
      {"combining acute", "e"s + u8(0x301), "\"e\\u{301}\""},
      {"halfwidth sound marks unchanged", u8(0xFF9E) + u8(0xFF9F), "\""s + u8(0xFF9E) + u8(0xFF9F) + "\""},
      {"hangul filler is default ignorable", u8(0x115F), "\"\\u{115f}\""},
      {"zero width joiner", u8(0x200D), "\"\\u{200d}\""},
      {"byte order mark is a format character", u8(0xFEFF), "\"\\u{feff}\""},
      {"soft hyphen", u8(0xAD), "\"\\u{ad}\""},
      {"private use", u8(0xE000) + u8(0xF8FF) + u8(0xF0000) + u8(0x10FFFD),
       "\"\\u{e000}\\u{f8ff}\\u{f0000}\\u{10fffd}\""},
      {"unassigned", u8(0x0378) + u8(0xFFFF) + u8(0x10FFFF), "\"\\u{378}\\u{ffff}\\u{10ffff}\""},
      {"letters of every script", "\xE6\xBE\x9C\xE5\xB2\x91 \xCE\x9F\xCE\x94 \xD0\x96 \xD8\xB9",
       "\"\xE6\xBE\x9C\xE5\xB2\x91 \xCE\x9F\xCE\x94 \xD0\x96 \xD8\xB9\""},
      {"emoji", u8(0x1F3A7), "\""s + u8(0x1F3A7) + "\""},
      {"replacement character unchanged", u8(0xFFFD), "\""s + u8(0xFFFD) + "\""},
      {"ill-formed byte shows as U+FFFD", "a\xFF", "\"a"s + u8(0xFFFD) + "\""},
      {"already quoted message", "no input device matching \"x\"", "\"no input device matching \\\"x\\\"\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(quoted_form(row.text), row.quoted);
  }
}

TEST(QuotedForm, Optional) {
  // None stands without quotes, so a missing value cannot be confused with an empty one, Some(""),
  // or with the text "None", which would be quoted.
  EXPECT_EQ(optional_quoted_form(std::nullopt), "None");
  EXPECT_EQ(optional_quoted_form(std::string_view("")), "Some(\"\")");
  EXPECT_EQ(optional_quoted_form(std::string_view("CABLE \"Output\"")), "Some(\"CABLE \\\"Output\\\"\")");
  // An optional that owns its string must be accepted as well as one holding a view.
  const std::optional<std::string> owned = "Failed to get device count";
  EXPECT_EQ(optional_quoted_form(owned), "Some(\"Failed to get device count\")");
}

TEST(ToLowercase, FullMappingAndFinalSigma) {
  struct Row {
    const char* name;
    std::string text;
    std::string lower;
  };
  // A sigma becomes the final form U+03C2 when a cased letter comes before it and none follows,
  // with case-ignorable characters skipped on both sides. In A'Σ the apostrophe is skipped and A
  // is found, so the form is final. In AΣ'B the search ahead reaches B, so it is U+03C3. In 1Σ the
  // digit is not cased, so it is U+03C3 as well.
  const std::string sigma = u8(0x3A3);
  // The ill-formed row splits its literal after \xFF because a hex escape takes all hex digits
  // that follow and would swallow the B.
  const Row rows[] = {
      {"ascii", "CABLE Output", "cable output"},
      {"greek word with final sigma", u8(0x39F) + u8(0x394) + u8(0x39F) + sigma,
       u8(0x3BF) + u8(0x3B4) + u8(0x3BF) + u8(0x3C2)},
      {"sigma alone", sigma, u8(0x3C3)},
      {"sigma at word start", sigma + "A", u8(0x3C3) + "a"},
      {"sigma inside word", "A"s + sigma + "A", "a"s + u8(0x3C3) + "a"},
      {"sigma then blank", "A"s + sigma + " B", "a"s + u8(0x3C2) + " b"},
      {"case-ignorable passed over before", "A'"s + sigma, "a'"s + u8(0x3C2)},
      {"case-ignorable passed over after", "A"s + sigma + "'B", "a"s + u8(0x3C3) + "'b"},
      {"after a digit is not a word end", "1"s + sigma, "1"s + u8(0x3C3)},
      {"dotted capital I", u8(0x130), "i"s + u8(0x307)},
      {"dotless small i unchanged", u8(0x131), u8(0x131)},
      {"capital I plain", "I", "i"},
      {"umlaut", u8(0xC4), u8(0xE4)},
      {"no normalisation", "A"s + u8(0x308), "a"s + u8(0x308)},
      {"no mapping stays", std::string("\xE6\xBE\x9C 123 ") + u8(0xDF), "\xE6\xBE\x9C 123 "s + u8(0xDF)},
      {"deseret", u8(0x10400), u8(0x10428)},
      {"no trimming", "  X  ", "  x  "},
      {"ill-formed bytes read as U+FFFD",
       "A\xFF"
       "B",
       "a"s + u8(0xFFFD) + "b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_lowercase(row.text), row.lower);
  }
}

TEST(ContainsIgnoringCase, Table) {
  struct Row {
    std::string name;
    std::string text;
    bool contained;
  };
  // Name and text are lowercased separately, so a sigma in the search text takes its form from its
  // own neighbours. This name ends in U+03C2. Searching for Σ alone looks for U+03C3 and fails,
  // while "οΣ" becomes "ος" and is found.
  const std::string odos = u8(0x39F) + u8(0x394) + u8(0x39F) + u8(0x3A3);  // ΟΔΟΣ
  // An empty text is contained in any name, even an empty one. U+0130 lowercases to i and U+0307,
  // so "i" matches, but in "istanbul" the mark stands between i and s and breaks the match.
  const Row rows[] = {
      {"CABLE Output (VB-Audio Virtual Cable)", "cable output", true},
      {"Headphones (HyperX Cloud)", "HYPERX", true},
      {"Speakers", "", true},
      {"", "", true},
      {"", "a", false},
      {"ab", "abc", false},
      {"Speakers", "spk", false},
      {odos, u8(0x3BF) + u8(0x3B4) + u8(0x3BF) + u8(0x3C2), true},  // "οδος"
      {odos, u8(0x3C3), false},                                     // the final sigma is not σ
      {odos, u8(0x3A3), false},                                     // Σ alone lowercases to σ
      {odos, u8(0x3BF) + u8(0x3A3), true},                          // "οΣ" ends a word too
      {u8(0x130) + "stanbul", "i", true},
      {u8(0x130) + "stanbul", "istanbul", false},  // i U+0307 s...: no match
      {u8(0xC4) + "ppel", u8(0xE4), true},
      {"A"s + u8(0x308) + "ppel", u8(0xE4), false},  // no normalisation
      {"Realtek", "ALT", true},
  };
  for (const Row& row : rows) {
    // The message shows both strings in quoted form, so invisible characters in a failing row can
    // be read.
    EXPECT_EQ(contains_ignoring_case(row.name, row.text), row.contained)
        << quoted_form(row.name) << " / " << quoted_form(row.text);
  }
}

TEST(UnicodeProperties, DataVersionAndSpotChecks) {
  // Has to change together with the generated tables.
  EXPECT_EQ(unicode_data_version(), "15.0.0");
  EXPECT_TRUE(is_white_space(0x3000));
  EXPECT_TRUE(is_white_space(0xA0));
  EXPECT_FALSE(is_white_space(0xFEFF));
  EXPECT_FALSE(is_white_space(0x200B));
  // The property is true here although quoted_form leaves this mark unescaped: the exception
  // belongs to the quoting rule, not to the table.
  EXPECT_TRUE(is_grapheme_extend(0xFF9E));
  EXPECT_TRUE(is_default_ignorable(0x115F));
  // One past the last code point, so a value out of range must still get an answer.
  EXPECT_TRUE(is_unassigned(0x110000));
}

}  // namespace
}  // namespace zv
