// The resampler's interpolator against the tone it was given: the level of 1, 8 and
// 16 kHz wherever the read point lies between two input frames, measured by a one-bin DFT
// over whole periods. A straight line between the two nearest frames loses 6 dB at 16 kHz
// and 1.25 dB at 8 kHz half-way between them and nothing on a frame, so the top end
// swings as the drift steering moves the read point.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "audio_engine/drift_resampler.h"
#include "virtual_clock.h"

namespace zv {
namespace {

constexpr double kRate = 48000.0;

// The level in dB of `hz` in what the resampler reads of a tone of that frequency, with
// the read point held at `phase` (ratio 1).
double level_db_at(double hz, float phase) {
  constexpr std::size_t kFrames = 4096, kStart = 200, kCount = 2400;
  auto [producer, consumer] = new_sample_ring(2 * kFrames);
  for (std::size_t n = 0; n < kFrames; ++n) {
    const double x = 2.0 * std::numbers::pi * hz * double(n) / kRate;
    const float frame[2] = {float(0.5 * std::sin(x)), float(0.5 * std::cos(x))};
    EXPECT_TRUE(producer.push_frame(frame, 2));
  }
  EngineStats stats;
  test::VirtualClock clock;
  DriftResampler r(kFrames);
  r.may_prime = true;
  r.phase = phase;
  std::vector<float> left(kStart + kCount), right(kStart + kCount);
  read_resampled_block(r, consumer, stats, clock.clock(), left.data(), right.data(), left.size());
  double worst = 0.0;
  for (const std::vector<float>* side : {&left, &right}) {
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < kCount; ++n) {
      sum += double((*side)[kStart + n]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * double(n) / kRate);
    }
    const double db = 20.0 * std::log10(2.0 * std::abs(sum) / double(kCount) / 0.5);
    if (std::fabs(db) > std::fabs(worst)) worst = db;
  }
  EXPECT_EQ(stats.underruns.load(), 0u);
  return worst;
}

TEST(ResamplerResponse, FlatWithinATenthOfADecibelUpTo16KilohertzAtEveryReadPoint) {
  for (const double hz : {1000.0, 8000.0, 16000.0}) {
    // On a frame, half-way, and points between the interpolator's own table rows.
    for (int step = 0; step <= 40; ++step) {
      const float phase = std::min(float(step) / 40.0f + 0.0037f * float(step % 3), 0.999f);
      EXPECT_NEAR(level_db_at(hz, phase), 0.0, 0.1) << hz << " Hz at read point " << phase;
    }
  }
}

}  // namespace
}  // namespace zv
