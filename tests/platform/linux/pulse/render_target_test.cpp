// The render stream's adaptive target driven on a clock of the test's own: each row is a
// stream's history of underruns and requests for data, with the target expected after
// each step.

#include "platform/linux/pulse/render_target.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zv::audio::pulse {
namespace {

constexpr std::uint64_t kSecond = 1000000;
constexpr std::uint64_t kMinute = 60 * kSecond;
// A monotonic clock is far from zero when a stream starts.
constexpr std::uint64_t kStart = 3600 * kSecond;

struct Step {
  enum { Underrun, Request } what;
  std::uint64_t at;         // after kStart
  std::uint32_t target_ms;  // in force after the step
};

struct History {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const History& history, std::ostream* out) { *out << history.name; }

class RenderTargetHistory : public testing::TestWithParam<History> {};

TEST_P(RenderTargetHistory, TargetAfterEachStep) {
  RenderTarget target;
  ASSERT_EQ(target.microseconds(), kRenderFloorMicroseconds);
  std::uint32_t previous = target.microseconds();
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    const std::uint64_t now = kStart + step.at;
    const auto changed = step.what == Step::Underrun ? target.on_underrun(now) : target.on_request(now);
    const std::string where = "step " + std::to_string(i) + " at " + std::to_string(step.at) + " us";
    EXPECT_EQ(target.microseconds(), step.target_ms * 1000) << where;
    // A change is reported exactly when the target moved, with the new figure.
    if (target.microseconds() != previous) {
      EXPECT_EQ(changed, target.microseconds()) << where;
    } else {
      EXPECT_FALSE(changed.has_value()) << where;
    }
    previous = target.microseconds();
  }
}

constexpr auto U = Step::Underrun;
constexpr auto R = Step::Request;

INSTANTIATE_TEST_SUITE_P(
    Histories, RenderTargetHistory,
    testing::Values(
        History{"quiet_stays_at_the_floor", {{R, 0, 10}, {R, kMinute, 10}, {R, 5 * kMinute, 10}}},
        History{"an_underrun_grows_a_step", {{R, 0, 10}, {U, 10, 15}, {R, 20, 15}}},
        // A change takes a second to fill; underruns meanwhile are its own.
        History{"one_step_a_second",
                {{U, 0, 15}, {U, kSecond - 1, 15}, {U, kSecond, 20}, {U, kSecond + 5, 20}, {U, 2 * kSecond + 1, 25}}},
        History{"up_to_the_ceiling",
                {{U, 0, 15},
                 {U, kSecond, 20},
                 {U, 2 * kSecond, 25},
                 {U, 3 * kSecond, 30},
                 {U, 4 * kSecond, 30},
                 {U, 9 * kSecond, 30}}},
        History{"a_quiet_minute_steps_back",
                {{U, 0, 15}, {R, kMinute - 1, 15}, {R, kMinute, 10}, {R, 3 * kMinute, 10}}},
        // One step for each quiet minute, counted from the last change.
        History{"back_one_step_a_minute",
                {{U, 0, 15},
                 {U, kSecond, 20},
                 {R, kSecond + kMinute - 1, 20},
                 {R, kSecond + kMinute, 15},
                 {R, kSecond + kMinute + 1, 15},
                 {R, kSecond + 2 * kMinute - 1, 15},
                 {R, kSecond + 2 * kMinute, 10}}},
        // An underrun too early to grow the target still starts the quiet minute again.
        History{"an_underrun_restarts_the_quiet_minute",
                {{U, 0, 15}, {U, kSecond / 2, 15}, {R, kMinute + 1, 15}, {R, kMinute + kSecond / 2, 10}}},
        History{"an_underrun_after_the_step_back_grows_again",
                {{U, 0, 15}, {R, kMinute, 10}, {U, kMinute + 1, 10}, {U, kMinute + kSecond, 15}}},
        History{"from_the_ceiling_down_to_the_floor",
                {{U, 0, 15},
                 {U, kSecond, 20},
                 {U, 2 * kSecond, 25},
                 {U, 3 * kSecond, 30},
                 {R, 3 * kSecond + kMinute, 25},
                 {R, 3 * kSecond + 2 * kMinute, 20},
                 {R, 3 * kSecond + 3 * kMinute, 15},
                 {R, 3 * kSecond + 4 * kMinute, 10},
                 {R, 3 * kSecond + 5 * kMinute, 10}}}),
    [](const testing::TestParamInfo<History>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::audio::pulse
