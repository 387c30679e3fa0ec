/*
 * Checks option_value and parse_seconds against tables of argument lists and number texts.
 * option_value picks the text that follows an option word, and parse_seconds turns such an
 * optional text into a run length, so a missing option and a malformed number both end in the 3600
 * fallback.
 */
#include "routeprobe/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace zv::routeprobe {
namespace {

struct OptionCase {
  std::vector<std::string> args;
  std::string word;
  std::optional<std::string> expected;
};

// The word has to equal a whole argument, so neither --Capture nor --capture=A matches. The
// argument after it is taken as it stands, even when it is empty or another option word.
TEST(OptionValue, FirstOccurrenceAndWhateverFollows) {
  const std::vector<OptionCase> cases = {
      {{}, "--capture", std::nullopt},
      {{"--capture"}, "--capture", std::nullopt},
      {{"x", "--capture"}, "--capture", std::nullopt},
      {{"--capture", "A"}, "--capture", "A"},
      {{"--capture", "A", "--capture", "B"}, "--capture", "A"},
      {{"--capture", ""}, "--capture", ""},
      {{"--capture", "--render", "X"}, "--capture", "--render"},
      {{"--capture", "--render", "X"}, "--render", "X"},
      {{"--capture", "--list"}, "--capture", "--list"},
      {{"--Capture", "A"}, "--capture", std::nullopt},
      {{"--capture=A"}, "--capture", std::nullopt},
      {{"--seconds", "5", "--seconds", "10"}, "--seconds", "5"},
      // The first occurrence is the last argument: later ones are never looked at.
      {{"a", "--render"}, "--render", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(option_value(c.args, c.word), c.expected) << c.word << " in case with " << c.args.size() << " args";
  }
}

// One leading plus is accepted, then digits up to the end. 18446744073709551615 is the largest
// 64-bit value; one more gives the fallback instead of wrapping to 0, while leading zeros do not
// count as overflow.
TEST(ParseSeconds, AcceptedAndFallbackForms) {
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
      {std::nullopt, 3600},
      {"5", 5},
      {"+5", 5},
      {"007", 7},
      {"0", 0},
      {"+0", 0},
      {"-5", 3600},
      {"-0", 3600},
      {"5s", 3600},
      {"1e3", 3600},
      {"++5", 3600},
      {"+", 3600},
      {"-", 3600},
      {"", 3600},
      {" 5", 3600},
      {"5 ", 3600},
      {"5.0", 3600},
      {"\xd9\xa5", 3600},  // ARABIC-INDIC DIGIT FIVE
      {"--capture", 3600},
      {"18446744073709551615", 18446744073709551615ull},
      {"+18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 3600},
      {"99999999999999999999", 3600},
      {"0000000000000000000000000042", 42},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_seconds(text), expected) << (text ? *text : "(none)");
  }
}

}  // namespace
}  // namespace zv::routeprobe
