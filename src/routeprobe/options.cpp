/*
 * Looks up option values in the argument list and parses the run time, falling back to a default
 * instead of reporting bad input.
 */
#include "routeprobe/options.h"

#include <algorithm>
#include <limits>

namespace zv::routeprobe {

std::optional<std::string> option_value(std::span<const std::string> args, std::string_view word) {
  const auto it = std::find(args.begin(), args.end(), word);
  // The following argument is taken as it stands, even if it is itself an option word.
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

std::uint64_t parse_seconds(const std::optional<std::string>& text) {
  if (!text) return kDefaultRunSeconds;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefaultRunSeconds;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : digits) {
    if (c < '0' || c > '9') return kDefaultRunSeconds;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap: 18446744073709551615 is accepted, while
    // the same number ending in 6 gives the default.
    if (value > (kMax - digit) / 10) return kDefaultRunSeconds;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace zv::routeprobe
