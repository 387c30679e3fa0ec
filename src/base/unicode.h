#pragma once
// Unicode text forms shared by the program's messages: the quoted (debug) form of
// a text, full default lowercasing and the case-insensitive containment test.

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// The text between double quotes, escaped so that the result shows every
// character that could be invisible or confusing: \" \\ \0 \t \n \r; \u{hex} for
// other control characters, private-use and unassigned code points, white space
// above U+009F, Grapheme_Extend characters from U+0300 on (except U+FF9E, U+FF9F),
// Default_Ignorable_Code_Point and format (Cf) characters. Everything else, the
// single quote and letters of every script included, is written unchanged.
// Ill-formed UTF-8 is read as U+FFFD.
std::string quoted_form(std::string_view text);

// Some("...") with the quoted form, or None.
std::string optional_quoted_form(std::optional<std::string_view> text);

// Unicode default full lowercasing: every character by its full lowercase mapping
// (U+0130 becomes "i" U+0307), capital sigma as final sigma where it ends a word;
// no language tailoring, no normalisation.
std::string to_lowercase(std::string_view text);

// True when the lowercase form of `text` occurs in the lowercase form of `name`
// as a contiguous run; the empty text is contained in every name.
bool contains_ignoring_case(std::string_view name, std::string_view text);

}  // namespace zv
