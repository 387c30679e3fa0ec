#pragma once
// Character properties from the Unicode Character Database, as tables generated
// at build time (tools/ucd/). Only what the program's text rules need.

#include <cstddef>
#include <string_view>

namespace zv {

// The version of the character data, for example "15.0.0".
std::string_view unicode_data_version();

bool is_white_space(char32_t c);        // White_Space
bool is_grapheme_extend(char32_t c);    // Grapheme_Extend
bool is_default_ignorable(char32_t c);  // Default_Ignorable_Code_Point
bool is_cased(char32_t c);              // Cased
bool is_case_ignorable(char32_t c);     // Case_Ignorable
bool is_control(char32_t c);            // general category Cc
bool is_format(char32_t c);             // general category Cf
bool is_private_use(char32_t c);        // general category Co
bool is_unassigned(char32_t c);         // general category Cn

// The default full lowercase mapping without context (no Final_Sigma, no language
// tailoring): writes 1 to 3 code points into `out` and returns their count. A
// character without a mapping maps to itself.
std::size_t lowercase_mapping(char32_t c, char32_t out[3]);

}  // namespace zv
