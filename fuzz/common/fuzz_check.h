#pragma once
// What every fuzz target checks with: a failed property stops the run at once, so
// libFuzzer keeps the input as a crash artifact; and a UTF-8 reader of its own, written
// from the code point values rather than from the byte table the product's decoder
// uses, to judge the product's text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zv::fuzz {

inline void require(bool ok) {
  if (!ok) __builtin_trap();
}

// The code points of well-formed UTF-8 text; nothing for an overlong form, a surrogate,
// a value above U+10FFFF, a stray or missing continuation byte.
inline std::optional<std::u32string> strict_utf8_code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
      length = 1;
      value = lead;
    } else if ((lead >> 5) == 0x6) {
      length = 2;
      value = lead & 0x1F;
    } else if ((lead >> 4) == 0xE) {
      length = 3;
      value = lead & 0x0F;
    } else if ((lead >> 3) == 0x1E) {
      length = 4;
      value = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) return std::nullopt;
      value = (value << 6) | (next & 0x3F);
    }
    constexpr char32_t kShortestFrom[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kShortestFrom[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return std::nullopt;
    }
    out.push_back(value);
    i += length;
  }
  return out;
}

inline bool is_strict_utf8(std::string_view text) { return strict_utf8_code_points(text).has_value(); }

}  // namespace zv::fuzz
