#pragma once
// UTF-8 text and the wide strings of the Windows API (UTF-16 in wchar_t), lossy as
// the conversions of utf.h are. Windows only: elsewhere wchar_t is no UTF-16 unit.

#ifdef _WIN32

#include <string>
#include <string_view>

#include "base/utf.h"

namespace zv {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline std::wstring wide(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

inline std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace zv

#endif
