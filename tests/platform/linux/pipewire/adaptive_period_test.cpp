// The period's adaptation on a clock of the test's own: a miss grows it at most once a
// settling time, a quiet spell after the last miss and the last change shrinks it.

#include "platform/linux/pulse/adaptive_period.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zv::audio::pipewire {
namespace {

constexpr std::uint64_t kSecond = 1000000;
constexpr PeriodLimits kLimits{5000, 5000, 15000, kSecond, 60 * kSecond};

struct Step {
  std::uint64_t at_s10;  // tenths of a second
  bool miss;             // else a quiet check
  std::uint32_t target_after;
  bool changed;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(AdaptivePeriod, GrowsOnMissesAndShrinksAfterAQuietMinute) {
  const Case cases[] = {
      {"a first miss grows it at once, a second within the settling time does not",
       {{10, true, 10000, true}, {15, true, 10000, false}, {21, true, 15000, true}}},
      {"never above the ceiling", {{10, true, 10000, true}, {30, true, 15000, true}, {50, true, 15000, false}}},
      {"a quiet check without a miss leaves the floor alone", {{10, false, 5000, false}, {9000, false, 5000, false}}},
      {"a minute after the last miss it comes back a step, a minute later the next",
       {{10, true, 10000, true},
        {30, true, 15000, true},
        {600, true, 15000, false},  // at the ceiling: the miss still counts
        {1199, false, 15000, false},
        {1200, false, 10000, true},
        {1799, false, 10000, false},
        {1800, false, 5000, true},
        {9000, false, 5000, false}}},
      {"a miss during the quiet spell starts it again",
       {{10, true, 10000, true}, {500, true, 15000, true}, {1000, false, 15000, false}, {1100, false, 10000, true}}},
  };
  for (const auto& c : cases) {
    AdaptivePeriod period(kLimits);
    EXPECT_EQ(period.target_us(), 5000u) << c.name;
    for (const auto& step : c.steps) {
      const std::uint64_t now = step.at_s10 * kSecond / 10;
      const bool changed = step.miss ? period.on_miss(now) : period.on_quiet_check(now);
      EXPECT_EQ(changed, step.changed) << c.name << " at " << step.at_s10 / 10.0 << " s";
      EXPECT_EQ(period.target_us(), step.target_after) << c.name << " at " << step.at_s10 / 10.0 << " s";
    }
  }
}

}  // namespace
}  // namespace zv::audio::pipewire
