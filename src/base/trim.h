#pragma once
// Trimming by the Unicode White_Space property (U+3000 and U+00A0 are white
// space; U+FEFF and U+200B are not).

#include <string_view>

namespace zv {

// The text without leading and trailing White_Space characters. An ill-formed
// byte sequence counts as a character that is not white space.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

}  // namespace zv
