/*
 * Decodes the shared legacy encoding cases with one decoder object, reused from case to case
 * without a reset.
 */
#include "platform/linux/http/iconv_text.h"

#include <gtest/gtest.h>

#include "../../legacy_text_cases.h"

namespace zv {
namespace {

TEST(IconvTextDecoder, LegacyEncodingsAsBrowsersDecodeThem) {
  IconvTextDecoder decoder;
  for (const LegacyTextCase& c : legacy_text_cases()) EXPECT_EQ(decoder.decode(c.encoding, c.bytes), c.text) << c.name;
}

}  // namespace
}  // namespace zv
