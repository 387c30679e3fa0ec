#include "http_support/charset.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(Charset, LabelsFoldCaseAndBlanksAndMapToTheirEncoding) {
  struct Case {
    const char* label;
    std::optional<std::string_view> encoding;
  } cases[] = {
      {"utf-8", "utf-8"},          {" UTF8\t", "utf-8"},
      {"UTF-16LE", "utf-16le"},    {"utf-16", "utf-16le"},
      {"unicodeFFFE", "utf-16be"}, {"GB2312", "gbk"},
      {"latin1", "windows-1252"},  {"us-ascii", "windows-1252"},
      {"Shift_JIS", "shift_jis"},  {"iso-2022-kr", "replacement"},
      {"utf-7", std::nullopt},     {"", std::nullopt},
      {"utf 8", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
}

TEST(Charset, CharsetParameterIsFoundAmongOthersAndUnquoted) {
  struct Case {
    const char* type;
    std::optional<std::string> charset;
  } cases[] = {
      {"application/json; charset=utf-8", "utf-8"},
      {"text/plain;CHARSET=\"UTF-16LE\"", "UTF-16LE"},
      {"text/plain; format=flowed; charset = gbk ; x=1", "gbk"},
      {"text/plain; title=\"a;charset=gbk\"; charset=latin1", "latin1"},
      {"text/plain", std::nullopt},
      {"text/plain; charsetx=gbk", std::nullopt},
      {"text/plain; junk; charset=koi8-r", "koi8-r"},
  };
  for (const Case& c : cases) EXPECT_EQ(charset_parameter(c.type), c.charset) << c.type;
}

class RecordingLegacy final : public LegacyTextDecoder {
 public:
  std::optional<std::string> decode(std::string_view encoding, std::string_view bytes) const override {
    return "[" + std::string(encoding) + ":" + std::to_string(bytes.size()) + "]";
  }
};

TEST(Charset, BodyDecodingByLabelAndByteOrderMark) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string_view> type;
    std::string text;
  } cases[] = {
      {"no content type is utf-8", "h\xC3\xA9", std::nullopt, "h\xC3\xA9"},
      {"no charset is utf-8", "h\xC3\xA9", "text/plain", "h\xC3\xA9"},
      {"unknown label is utf-8", "h\xC3\xA9", "text/plain; charset=klingon", "h\xC3\xA9"},
      {"bad utf-8 bytes",
       std::string("a\xFF"
                   "b\xE4\xB8",
                   5),
       "text/plain; charset=utf-8",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"utf-16le by label", std::string("{\0\xE9\0}\0", 6), "application/json; charset=UTF-16LE", "{\xC3\xA9}"},
      {"utf-16le by bom",
       std::string("\xFF\xFE"
                   "a\0",
                   4),
       std::nullopt, "a"},
      {"bom beats the label",
       std::string("\xFF\xFE"
                   "a\0",
                   4),
       "text/plain; charset=gbk", "a"},
      {"utf-16be by label", std::string("\0a\x4E\x2D", 4), "text/plain; charset=utf-16be", "a\xE4\xB8\xAD"},
      {"utf-16be by bom", std::string("\xFE\xFF\0a", 4), "text/plain; charset=utf-8", "a"},
      {"utf-8 bom dropped", "\xEF\xBB\xBFok", "text/plain; charset=utf-16le", "ok"},
      {"utf-16 odd last byte", std::string("a\0b", 3), "text/plain; charset=utf-16le", "a\xEF\xBF\xBD"},
      {"utf-16 lone surrogate",
       std::string("\x00\xD8"
                   "a\0",
                   4),
       "text/plain; charset=utf-16le",
       "\xEF\xBF\xBD"
       "a"},
      {"legacy goes to the converter", "\xC4\xE3", "text/plain; charset=GB2312", "[gbk:2]"},
      {"replacement encoding", "abc", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
      {"x-user-defined", "a\x80", "text/plain; charset=x-user-defined", "a\xEF\x9E\x80"},
  };
  RecordingLegacy legacy;
  for (const Case& c : cases) EXPECT_EQ(decode_body_text(c.bytes, c.type, &legacy), c.text) << c.name;
}

TEST(Charset, LegacyEncodingWithoutConverterFallsBackToUtf8) {
  EXPECT_EQ(decode_body_text("h\xC3\xA9", "text/plain; charset=gbk", nullptr), "h\xC3\xA9");
}

}  // namespace
}  // namespace zv
