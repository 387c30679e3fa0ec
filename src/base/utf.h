#pragma once
// UTF-8 and UTF-16 conversions. Text from the system or from outside programs may
// be ill-formed; every conversion here is lossy in the way the Unicode standard
// recommends: each maximal ill-formed subpart becomes one U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Utf8Step {
  char32_t code_point;  // U+FFFD when !valid
  std::size_t length;   // bytes consumed, at least 1 (the maximal subpart when !valid)
  bool valid;
};

// Decodes the code point that starts at bytes[pos] (pos < bytes.size()).
Utf8Step decode_utf8_step(std::string_view bytes, std::size_t pos);

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, with each maximal ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF
// are written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

std::u32string utf8_to_code_points(std::string_view bytes);
std::string code_points_to_utf8(std::u32string_view code_points);

bool is_valid_utf16(std::u16string_view units);

// Lone surrogates become U+FFFD, one per unit.
std::string utf16_to_utf8(std::u16string_view units);
std::u16string utf8_to_utf16(std::string_view bytes);

// The longest prefix of UTF-8 text of at most max_bytes bytes that does not cut a
// character in two.
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace zv
