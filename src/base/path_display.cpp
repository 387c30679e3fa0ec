/*
 * Converts between native paths and UTF-8 text, picking the conversion by the width of the path's
 * character type.
 */
#include "base/path_display.h"

#include <type_traits>

#include "base/utf.h"

namespace zv {

namespace {

template <class String>
std::string native_display(const String& native) {
  // Decided at compile time: only the branch that fits the native string type is instantiated.
  if constexpr (sizeof(typename String::value_type) == 2) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
  } else {
    return utf8_lossy(native);
  }
}

}  // namespace

std::string path_display(const std::filesystem::path& path) { return native_display(path.native()); }

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace zv
