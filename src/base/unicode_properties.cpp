/*
 * Answers character questions by binary search in the tables of ucd_tables.inc. Each table must be
 * sorted by code point and its ranges must not overlap, since a lookup tests just one candidate
 * entry.
 */
#include "base/unicode_properties.h"

#include <algorithm>
#include <iterator>

namespace zv {

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

struct LowercaseMapping {
  char32_t from;
  unsigned char count;
  char32_t to[3];
};

#include "base/ucd_tables.inc"

template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t c) {
  // This finds the first range starting after c, so only the one before it can hold c. With ranges
  // 9-13 and 32-32, c = 20 stops at the second, and 20 > 13 gives false.
  const auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                   [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

}  // namespace

std::string_view unicode_data_version() { return kUcdVersion; }

bool is_white_space(char32_t c) { return in_ranges(kWhiteSpace, c); }
bool is_grapheme_extend(char32_t c) { return in_ranges(kGraphemeExtend, c); }
bool is_default_ignorable(char32_t c) { return in_ranges(kDefaultIgnorable, c); }
bool is_cased(char32_t c) { return in_ranges(kCased, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(kCaseIgnorable, c); }
bool is_control(char32_t c) { return in_ranges(kControl, c); }
bool is_format(char32_t c) { return in_ranges(kFormat, c); }
bool is_private_use(char32_t c) { return in_ranges(kPrivateUse, c); }
bool is_unassigned(char32_t c) { return c > 0x10FFFF || in_ranges(kUnassigned, c); }

std::size_t lowercase_mapping(char32_t c, char32_t out[3]) {
  const auto it = std::lower_bound(std::begin(kLowercase), std::end(kLowercase), c,
                                   [](const LowercaseMapping& m, char32_t v) { return m.from < v; });
  // The search stops at the first entry not below c, which may belong to a later character.
  if (it == std::end(kLowercase) || it->from != c) {
    out[0] = c;
    return 1;
  }
  std::copy_n(it->to, it->count, out);
  return it->count;
}

}  // namespace zv
