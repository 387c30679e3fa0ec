/*
 * Runs one table of texts through the three trim functions and compares the result for both ends,
 * for the start alone and for the end alone. The rows cover ASCII and multi-byte white space,
 * lookalikes that must stay, and ill-formed UTF-8 at the edges.
 */
#include "base/trim.h"

#include <gtest/gtest.h>

#include <string>

namespace zv {
namespace {

TEST(TrimWhiteSpace, UnicodeWhiteSpaceTable) {
  struct Row {
    const char* name;
    std::string text;
    std::string both;
    std::string start;
    std::string end;
  };
  const std::string ideographic = "\xE3\x80\x80";  // U+3000
  const std::string nbsp = "\xC2\xA0";             // U+00A0
  const std::string bom = "\xEF\xBB\xBF";          // U+FEFF, not white space
  const std::string zwsp = "\xE2\x80\x8B";         // U+200B, not white space
  const std::string nel = "\xC2\x85";              // U+0085
  // The ill-formed rows guard the scan from the end. E3 80 is the beginning of U+3000 (E3 80 80),
  // but cut short it is no white space: in " \xE3\x80 " both blanks go and the two bytes stay as
  // they are, neither dropped nor replaced by U+FFFD.
  const Row rows[] = {
      {"ascii blanks", " \t\r\n a b \n", "a b", "a b \n", " \t\r\n a b"},
      {"vertical tab and form feed", "\v\fx\f\v", "x", "x\f\v", "\v\fx"},
      {"ideographic space", ideographic + "ok" + ideographic, "ok", "ok" + ideographic, ideographic + "ok"},
      {"no-break space", nbsp + "x" + nbsp, "x", "x" + nbsp, nbsp + "x"},
      {"next line", nel + "x" + nel, "x", "x" + nel, nel + "x"},
      {"line and paragraph separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x", "x\xE2\x80\xA9", "\xE2\x80\xA8x"},
      {"byte order mark stays", bom + " x " + bom, bom + " x " + bom, bom + " x " + bom, bom + " x " + bom},
      {"zero width space stays", zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp},
      {"inner space stays", "a" + ideographic + "b", "a" + ideographic + "b", "a" + ideographic + "b",
       "a" + ideographic + "b"},
      {"only white space", " \xE3\x80\x80\t", "", "", ""},
      {"empty", "", "", "", ""},
      {"ill-formed byte is not white space", "\xFF \x80", "\xFF \x80", "\xFF \x80", "\xFF \x80"},
      {"ill-formed inside", " \xE3\x80 ", "\xE3\x80", "\xE3\x80 ", " \xE3\x80"},
      {"cut sequence before trailing space", "x\xE3\x80 ", "x\xE3\x80", "x\xE3\x80 ", "x\xE3\x80"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(trim_white_space(row.text), row.both);
    // Trimming one side must leave the other untouched, which is why the three results differ for
    // most rows.
    EXPECT_EQ(trim_white_space_start(row.text), row.start);
    EXPECT_EQ(trim_white_space_end(row.text), row.end);
  }
}

}  // namespace
}  // namespace zv
