/*
 * Builds a table pairing encoded bytes with the UTF-8 text expected from them, where undecodable
 * input becomes U+FFFD and the rest of the text is kept.
 */
#pragma once
// Legacy encodings as browsers decode them: the cases every platform's converter
// passes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct LegacyTextCase {
  const char* name;
  // Not owned: the rows below point at string literals, and a temporary string here would dangle.
  std::string_view encoding;
  std::string bytes;
  // Empty when the encoding name itself is refused, as for utf-7; malformed bytes still have a
  // text, so gbk "a\xC4" expects "a" plus U+FFFD.
  std::optional<std::string> text;
};

inline std::vector<LegacyTextCase> legacy_text_cases() {
  // A hex escape swallows every hex digit after it, so literals are split before "b": "\xECb"
  // would be one oversized escape.
  return {
      {"gbk", "gbk", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"gbk takes gb18030's four-byte form", "gbk", "\x81\x30\x81\x30", "\xC2\x80"},
      {"gbk cut in a character", "gbk", "a\xC4", "a\xEF\xBF\xBD"},
      {"shift_jis is windows-31j", "shift_jis", "\x87\x40", "\xE2\x91\xA0"},
      {"euc-kr", "euc-kr", "\xC7\xD1", "\xED\x95\x9C"},
      {"iso-2022-jp", "iso-2022-jp", "\x1B$B$\"\x1B(B", "\xE3\x81\x82"},
      {"windows-1252 euro and C1", "windows-1252", "\x80\x8D", "\xE2\x82\xAC\xC2\x8D"},
      {"windows-1258 leaves a tone mark apart from its letter", "windows-1258",
       "a\xEC"
       "b\xCC",
       "a\xCC\x81"
       "b\xCC\x80"},
      {"windows-1255 leaves a point apart from its letter", "windows-1255", "\xF9\xD1", "\xD7\xA9\xD7\x81"},
      {"koi8-r", "koi8-r", "\xC1", "\xD0\xB0"},
      {"bad byte in the middle", "euc-kr",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"unknown to the converter", "utf-7", "abc", std::nullopt},
  };
}

}  // namespace zv
