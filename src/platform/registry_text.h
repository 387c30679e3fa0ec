#pragma once
// Text values of the registry as the program writes and reads them: REG_SZ data is
// UTF-16LE with its terminating NUL.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf.h"
#include "platform/registry.h"

namespace zv {

inline RegistryValue registry_text(std::string_view text) {
  RegistryValue value{RegistryValueType::string, {}};
  for (char16_t unit : utf8_to_utf16(text)) {
    value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  value.data.push_back(0);
  value.data.push_back(0);
  return value;
}

// The UTF-16LE units up to the first NUL unit; an odd last byte is left out.
inline std::u16string registry_text_units(const RegistryValue& value) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

// Those units as text; lone surrogates become U+FFFD.
inline std::string registry_text_of(const RegistryValue& value) { return utf16_to_utf8(registry_text_units(value)); }

}  // namespace zv
