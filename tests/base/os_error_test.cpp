#include "base/os_error.h"

#include <gtest/gtest.h>

#include <string>

namespace zv {
namespace {

#ifdef _WIN32
// System texts differ by Windows language and version; what must hold is the
// suffix and that the message's own line break is gone.
TEST(OsErrorText, WindowsShapes) {
  for (int code : {2, 5, 32, 0x12345}) {
    SCOPED_TRACE(code);
    const std::string text = os_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_GT(text.size(), suffix.size());
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    const char last = text[text.size() - suffix.size() - 1];
    EXPECT_NE(last, '\n');
    EXPECT_NE(last, '\r');
    EXPECT_NE(last, ' ');
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
}
#else
TEST(OsErrorText, PosixTable) {
  struct Row {
    int code;
    const char* text;
  };
  const Row rows[] = {
      {2, "No such file or directory (os error 2)"}, {13, "Permission denied (os error 13)"},
      {28, "No space left on device (os error 28)"}, {0, "Success (os error 0)"},
      {-1, "Unknown error -1 (os error -1)"},        {99999, "Unknown error 99999 (os error 99999)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(os_error_text(row.code), row.text);
  }
  EXPECT_EQ(os_error_description(2), "No such file or directory");
}
#endif

}  // namespace
}  // namespace zv
