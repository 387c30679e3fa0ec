#include <string.h>

#include "base/os_error.h"

namespace zv {

namespace {

// glibc's strerror_r returns the text (GNU form); the XSI form fills the buffer.
[[maybe_unused]] const char* pick(const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* pick(int xsi_result, const char* buffer) {
  return xsi_result == 0 ? buffer : "Unknown error";
}

}  // namespace

std::string os_error_description(int code) {
  char buffer[256] = {};
  std::string text = pick(strerror_r(code, buffer, sizeof buffer), buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace zv
