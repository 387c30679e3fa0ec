/*
 * Converts between UTF-8, UTF-16 and code points, and checks and truncates such text. The UTF-8
 * readers share one loop: decode a step at pos, use its code point or bytes, then advance by its
 * length, which is at least 1, so the loop ends on malformed input too. UTF-16 reading goes
 * through a single walker that joins surrogate pairs and hands each code point to a callback.
 * Errors are replaced rather than reported, except by the two validity checks.
 */
#include "base/utf.h"

namespace zv {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

Utf8Step decode_utf8_step(std::string_view bytes, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};

  // Well-formed sequences (Unicode Table 3-7): the lead byte fixes the length and
  // the range of the second byte; later bytes are plain continuation bytes.
  std::size_t length = 0;
  // The narrowed ranges below reject what the lead byte alone cannot: overlong forms after E0 and
  // F0, surrogates after ED, and values above U+10FFFF after F4.
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t value = 0;
  // C0 and C1 could only begin overlong forms, so they fall through to the error branch, as stray
  // continuation bytes do.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= bytes.size()) return {kReplacementCharacter, i, false};
    const unsigned char b = byte(pos + i);
    const bool fits = i == 1 ? (b >= second_low && b <= second_high) : is_continuation(b);
    // The byte that does not fit is left for the next step: E2 82 41 gives one U+FFFD of length 2,
    // then the letter A.
    if (!fits) return {kReplacementCharacter, i, false};
    // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  return {value, length, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = decode_utf8_step(bytes, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  // Replacing these first keeps the output well-formed, as the three-byte branch would otherwise
  // encode surrogates.
  if (is_surrogate(c) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = decode_utf8_step(bytes, pos);
    if (step.valid) {
      out.append(bytes.substr(pos, step.length));
    } else {
      // The replacement takes three bytes, so the result can outgrow the reserved size.
      append_utf8(out, kReplacementCharacter);
    }
    pos += step.length;
  }
  return out;
}

std::u32string utf8_to_code_points(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = decode_utf8_step(bytes, pos);
    out.push_back(step.code_point);
    pos += step.length;
  }
  return out;
}

std::string code_points_to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

namespace {

// Calls emit(code point) for each code point of UTF-16 text; lone surrogates as U+FFFD.
template <class Emit>
void each_utf16_code_point(std::u16string_view units, Emit emit) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The low half is then skipped, so it is
      // not emitted as a lone surrogate.
      emit(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      emit(kReplacementCharacter);
    } else {
      emit(u);
    }
  }
}

}  // namespace

bool is_valid_utf16(std::u16string_view units) {
  bool valid = true;
  // Follows the walker's position in units, so that the callback can look at the source unit
  // behind a U+FFFD.
  std::size_t index = 0;
  each_utf16_code_point(units, [&](char32_t c) {
    // A U+FFFD that was in the text stays valid; only a replaced surrogate fails.
    if (c == kReplacementCharacter && units[index] != 0xFFFD) valid = false;
    // Only a joined pair yields 0x10000 or more, and it used two units.
    index += c >= 0x10000 ? 2 : 1;
  });
  return valid;
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  each_utf16_code_point(units, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::u16string utf8_to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = decode_utf8_step(bytes, pos);
    const char32_t c = step.code_point;
    if (c >= 0x10000) {
      // The reverse of the pair arithmetic above: U+1F600 leaves 0xF600, whose top bits 0x3D give
      // D83D and whose low ten bits 0x200 give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    pos += step.length;
  }
  return out;
}

std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Here text[end] is the first byte cut off, and it exists because the text is longer than
  // max_bytes. While it is a continuation byte, the cut lies inside a character and moves back: C3
  // A9 with a limit of 1 gives an empty view. The result points into the caller's text.
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

}  // namespace zv
