/*
 * Checks soft_clip against a double-precision model of its curve, then for NaN input and for
 * continuity and slope at the 0.8 knee.
 */
#include "dsp/soft_clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv {
namespace {

// The curve in double precision: 0.8 + w (1 - e^(-(a - 0.8) / w)), w = 1 - 0.8.
double bent(double a) {
  // The subtraction is done in float, so w carries float rounding and is slightly below 0.2.
  const double w = double(1.0f - 0.8f);
  return std::min(0.8 + w * (1.0 - std::exp(-(a - 0.8) / w)), 1.0);
}

TEST(SoftClip, ValuesOfTheCurve) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    double expected;
  } cases[] = {
      {0.0f, 0.0},       {0.5f, 0.5},         {-0.5f, -0.5}, {0.8f, 0.8f}, {-0.8f, -0.8f}, {0.9f, bent(0.9)},
      {2.0f, bent(2.0)}, {-1.0f, -bent(1.0)}, {inf, 1.0},    {-inf, -1.0}, {1e30f, 1.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(soft_clip(c.in), c.expected, 1e-6) << c.in;
  // These literals do not pass through bent: for 2.0, 0.8 + 0.2 (1 - e^-6) is about 0.9995.
  EXPECT_NEAR(soft_clip(2.0f), 0.9995, 1e-4);
  EXPECT_NEAR(soft_clip(-1.0f), -0.9264, 1e-4);
}

TEST(SoftClip, NotANumberBecomesTheCeilingWithItsSign) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(soft_clip(nan), 1.0f);
  EXPECT_EQ(soft_clip(-nan), -1.0f);
}

TEST(SoftClip, ContinuousWithSlopeOneAtTheKnee) {
  const float h = 1e-3f;
  // The curve already bends within h, giving a secant near 0.9975, hence the wide tolerance.
  EXPECT_NEAR((soft_clip(0.8f + h) - soft_clip(0.8f)) / h, 1.0, 2e-2);
  EXPECT_LE(soft_clip(0.8f + 1e-6f), 0.8f + 2e-6f);
}

}  // namespace
}  // namespace zv
