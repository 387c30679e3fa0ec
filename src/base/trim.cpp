/*
 * Narrows a view from either end, one UTF-8 character at a time, without copying, so results point
 * into the caller's text.
 */
#include "base/trim.h"

#include "base/unicode_properties.h"
#include "base/utf.h"

namespace zv {

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Step step = decode_utf8_step(text, pos);
    if (!step.valid || !is_white_space(step.code_point)) break;
    pos += step.length;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back over at most three continuation bytes to the start of the last character.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Utf8Step step = decode_utf8_step(text, start);
    // The decoded character must end exactly at `end`. For a space followed by a stray 0x80, the
    // step back reaches the space, whose length 1 falls short of 2, so the trimming stops.
    if (!step.valid || start + step.length != end || !is_white_space(step.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

}  // namespace zv
