#pragma once
// Registry values as the system stores them, built byte by byte here rather than with
// the program's own conversion, so that a fault there shows against them: REG_SZ
// data is UTF-16LE units and a terminating NUL unit.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace zv::test {

inline std::vector<std::uint8_t> utf16le_with_nul(std::u16string_view units) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// A text value (REG_SZ, or REG_EXPAND_SZ where asked) of exactly these units.
inline RegistryValue reg_sz(std::u16string_view units, RegistryValueType type = RegistryValueType::string) {
  return {type, utf16le_with_nul(units)};
}

}  // namespace zv::test
