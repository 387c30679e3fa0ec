/*
 * Builds quoted and lowercase forms of UTF-8 text. Both decode the input to code points, choose
 * the output for each one with the help of the character tables, and append it as UTF-8. Quoting
 * needs a single forward pass, while lowercasing decodes the whole text first, because a capital
 * sigma depends on its neighbours on both sides. The containment test searches one lowercase form
 * in the other.
 */
#include "base/unicode.h"

#include <cstdio>

#include "base/unicode_properties.h"
#include "base/utf.h"

namespace zv {

namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

bool needs_hex_escape(char32_t c) {
  if (is_control(c) || is_private_use(c) || is_unassigned(c) || is_format(c) || is_default_ignorable(c)) {
    return true;
  }
  if (c > 0x9F && is_white_space(c)) return true;
  // U+FF9E and U+FF9F (halfwidth katakana sound marks) are spacing letters in
  // practice and read fine on their own.
  return c >= 0x300 && c != 0xFF9E && c != 0xFF9F && is_grapheme_extend(c);
}

void append_hex_escape(std::string& out, char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out += buffer;
}

// Whether, walking from `from` in steps of `step` and passing over case-ignorable
// characters, the first other character is cased.
bool cased_beyond_ignorables(const std::u32string& text, std::ptrdiff_t from, std::ptrdiff_t step) {
  // The index is signed so that a walk starting at -1, before the first character, ends at once
  // with false.
  for (std::ptrdiff_t j = from; j >= 0 && j < static_cast<std::ptrdiff_t>(text.size()); j += step) {
    const char32_t c = text[static_cast<std::size_t>(j)];
    if (is_case_ignorable(c)) continue;
    return is_cased(c);
  }
  return false;
}

}  // namespace

std::string quoted_form(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8_step(text, pos);
    const char32_t c = step.code_point;
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case 0:
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      default:
        if (needs_hex_escape(c)) {
          append_hex_escape(out, c);
        } else {
          append_utf8(out, c);
        }
    }
    pos += step.length;
  }
  out.push_back('"');
  return out;
}

std::string optional_quoted_form(std::optional<std::string_view> text) {
  if (!text) return "None";
  return "Some(" + quoted_form(*text) + ")";
}

std::string to_lowercase(std::string_view text) {
  const std::u32string chars = utf8_to_code_points(text);
  std::string out;
  // Only a first guess: U+0130 grows from two bytes to three.
  out.reserve(text.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == kCapitalSigma) {
      const auto at = static_cast<std::ptrdiff_t>(i);
      // Final means a cased letter before and none after: the last letter of ΟΔΟΣ becomes ς, but a
      // Σ standing alone becomes σ.
      const bool ends_word = cased_beyond_ignorables(chars, at - 1, -1) && !cased_beyond_ignorables(chars, at + 1, 1);
      append_utf8(out, ends_word ? kFinalSigma : kSmallSigma);
      continue;
    }
    char32_t mapped[3];
    const std::size_t n = lowercase_mapping(c, mapped);
    for (std::size_t k = 0; k < n; ++k) append_utf8(out, mapped[k]);
  }
  return out;
}

bool contains_ignoring_case(std::string_view name, std::string_view text) {
  // UTF-8 is self-synchronising: a byte match of valid texts is a match of whole characters.
  return to_lowercase(name).find(to_lowercase(text)) != std::string::npos;
}

}  // namespace zv
