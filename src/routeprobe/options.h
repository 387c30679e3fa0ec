#pragma once
// routeprobe's command line: exact option words, each looked up on its own
// over the whole list, the first occurrence winning; nothing is ever reported.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::routeprobe {

inline constexpr std::uint64_t kDefaultRunSeconds = 3600;

// The argument right after the first occurrence of `word`; absent when the
// word is missing or is the last argument.
std::optional<std::string> option_value(std::span<const std::string> args, std::string_view word);

// Whole seconds: an optional "+" and ASCII digits that fit in 64 bits; anything else is 3600.
std::uint64_t parse_seconds(const std::optional<std::string>& text);

}  // namespace zv::routeprobe
