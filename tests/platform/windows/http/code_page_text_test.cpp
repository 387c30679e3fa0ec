#include "platform/windows/http/code_page_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "../../legacy_text_cases.h"

namespace zv {
namespace {

TEST(CodePageTextDecoder, LegacyEncodingsAsBrowsersDecodeThem) {
  // Cases that need a code page some systems lack (wine has neither): checked where
  // the system has it.
  const std::pair<std::string_view, UINT> needs[] = {
      {"gbk takes gb18030's four-byte form", 54936},
      {"iso-2022-jp", 50220},
  };
  CodePageTextDecoder decoder;
  for (const LegacyTextCase& c : legacy_text_cases()) {
    bool lacking = false;
    for (const auto& [name, code_page] : needs) lacking = lacking || (name == c.name && !IsValidCodePage(code_page));
    if (lacking) {
      std::printf("not checked here, the system lacks its code page: %s\n", c.name);
      continue;
    }
    EXPECT_EQ(decoder.decode(c.encoding, c.bytes), c.text) << c.name;
  }
}

}  // namespace
}  // namespace zv
