#pragma once
// The texts of decode failures, shared by the decoders of parsed arguments and by
// the strict body reader (which appends the place of the fault). They follow
// fixed templates so that callers and the page can rely on them.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "records/json_value.h"

namespace zv::json {

// What a type message says was found.
std::string found_name(const Value& value);
std::string found_boolean(bool b);
std::string found_unsigned(std::uint64_t u);
std::string found_signed(std::int64_t i);
std::string found_float(double d);
// The word string and the text between double quotes, with ", \, tab, CR and LF
// escaped by a backslash and other control characters as \u{hex}.
std::string found_string(std::string_view text);
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";

// "invalid type: <found>, expected <wanted>"
std::string type_message(std::string_view found, std::string_view wanted);
// "missing field `<key>`"
std::string missing_field_message(std::string_view key);
// "duplicate field `<key>`"
std::string duplicate_field_message(std::string_view key);
// "invalid length <count>, expected <wanted>"
std::string length_message(std::size_t count, std::string_view wanted);
// "unknown variant `<found>`, expected `a` or `b`"
std::string variant_message(std::string_view found, std::initializer_list<std::string_view> variants);

// "struct <Name>"
std::string struct_wanted(std::string_view type_name);
// "struct <Name> with <n> elements" ("with 1 element" for one field)
std::string struct_length_wanted(std::string_view type_name, std::size_t field_count);

}  // namespace zv::json
