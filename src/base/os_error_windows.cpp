/*
 * Asks Windows for the text of an error number and returns it as trimmed UTF-8, with a numbered
 * fallback when there is none.
 */
#include <windows.h>

#include <string>

#include "base/os_error.h"
#include "base/trim.h"
#include "base/utf.h"

namespace zv {

std::string os_error_description(int code) {
  wchar_t* buffer = nullptr;
  // Inserts such as %1 stay as they are, since no arguments are passed for them.
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD length =
      FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) {
    return "Unknown error " + std::to_string(code);
  }
  const std::string text = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
  LocalFree(buffer);
  // System messages end in "\r\n", some with a blank before it.
  return std::string(trim_white_space_end(text));
}

}  // namespace zv
