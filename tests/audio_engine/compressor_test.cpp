#include "audio_engine/compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "audio_engine/dsp_state.h"
#include "dsp_fixture.h"

namespace zv {
namespace {

constexpr float kRate = 48000.0f;

// The closed-form soft knee in double precision.
double soft_knee_reduction(double over, double ratio, double knee) {
  if (ratio <= 1.0) return 0.0;
  const double slope = 1.0 - 1.0 / ratio;
  if (knee <= 0.0) return over > 0.0 ? over * slope : 0.0;
  if (over <= -knee / 2) return 0.0;
  if (over >= knee / 2) return over * slope;
  return slope * (over + knee / 2) * (over + knee / 2) / (2 * knee);
}

ScalarParams compressor_only(float threshold, float ratio, float knee) {
  ScalarParams p = test::all_stages_off();
  p.compressorEnabled = true;
  p.compressorThresholdDb = threshold;
  p.compressorRatio = ratio;
  p.compressorKneeDb = knee;
  p.compressorSidechainHz = 0.0f;
  p.compressorDetectorMix = 0.0f;
  p.compressorAutoGain = 0.0f;
  p.compressorAttackMs = 0.05f;
  p.compressorReleaseMs = 10.0f;
  return p;
}

TEST(Compressor, StaticCurveFollowsTheSoftKnee) {
  for (float ratio : {1.0f, 2.0f, 4.0f, 20.0f}) {
    for (float knee : {0.0f, 6.0f, 18.0f}) {
      for (float level : {-40.0f, -24.0f, -21.0f, -18.0f, -15.0f, -12.0f, -6.0f, 0.0f}) {
        DspState dsp = test::make_dsp(test::make_params(compressor_only(-18.0f, ratio, knee)));
        // A square wave has a constant magnitude, so the detector reads its level exactly.
        const float a = std::pow(10.0f, level / 20.0f);
        for (int n = 0; n < 9600; ++n) process_frame(dsp, n % 2 ? a : -a, n % 2 ? -a : a);
        const double expected = soft_knee_reduction(double(level) + 18.0, ratio, knee);
        EXPECT_NEAR(dsp.compressor.gain_reduction_db(), expected, 0.01)
            << "ratio " << ratio << " knee " << knee << " level " << level;
      }
    }
  }
}

// Samples until the gain covers 1 - 1/e of a step: the attack or release time.
double samples_to_settle(Compressor& c, float from, float to) {
  for (int n = 0; n < 48000; ++n) {
    float l = from, r = from;
    c.process(l, r);
  }
  const double start = c.gain;
  const double end = std::pow(10.0, -soft_knee_reduction(20.0 * std::log10(to) - c.threshold_db, c.ratio, 0.0) / 20.0);
  for (int n = 1; n < 480000; ++n) {
    float l = to, r = to;
    c.process(l, r);
    if (std::fabs(c.gain - start) >= (1.0 - std::exp(-1.0)) * std::fabs(end - start)) return n;
  }
  return -1;
}

TEST(Compressor, AttackAndReleaseTimeConstants) {
  for (float ms : {1.0f, 5.0f, 50.0f}) {
    DspState dsp = test::make_dsp(test::make_params([&] {
      ScalarParams p = compressor_only(-30.0f, 4.0f, 0.0f);
      p.compressorAttackMs = ms;
      p.compressorReleaseMs = ms * 10.0f;
      return p;
    }()));
    Compressor c = dsp.compressor;
    // The 32-bit coefficient of a long time constant is only good to a few parts in 10^5.
    const double attack = ms * kRate / 1000.0, release = 10.0 * attack;
    EXPECT_NEAR(samples_to_settle(c, 0.01f, 1.0f), attack, 1.5 + attack * 1e-4) << "attack " << ms;
    EXPECT_NEAR(samples_to_settle(c, 1.0f, 0.01f), release, 1.5 + release * 1e-4) << "release " << ms * 10;
  }
}

// The side-chain high-pass filters the audio before the detector: a loud 1 kHz tone reads
// at its level, a 20 Hz tone reads as much lower as the filter's response there.
TEST(Compressor, SideChainHighPassFiltersTheAudio) {
  const double cutoff = 90.0;
  const double a = std::exp(-2.0 * std::numbers::pi * cutoff / kRate);
  auto high_pass_db = [&](double f) {
    const std::complex<double> z = std::polar(1.0, 2.0 * std::numbers::pi * f / kRate);
    return 20.0 * std::log10(std::abs((1.0 - 1.0 / z) / (1.0 - a / z)));
  };
  for (double f : {20.0, 1000.0, 5000.0}) {
    DspState dsp = test::make_dsp(test::make_params([&] {
      ScalarParams p = compressor_only(-30.0f, 20.0f, 0.0f);
      p.compressorSidechainHz = float(cutoff);
      p.compressorReleaseMs = 2000.0f;
      return p;
    }()));
    double most = 0.0;
    for (int n = 0; n < 3 * 48000; ++n) {
      const float s = float(std::sin(2.0 * std::numbers::pi * f * n / kRate));
      process_frame(dsp, s, -s);
      if (n > 2 * 48000) most = std::max(most, double(dsp.compressor.gain_reduction_db()));
    }
    EXPECT_NEAR(most, (high_pass_db(f) + 30.0) * 0.95, 0.3) << f << " Hz";
  }
  // A square wave is not filtered away: it compresses like a loud signal.
  DspState dsp = test::make_dsp(test::make_params([] {
    ScalarParams p = compressor_only(-30.0f, 20.0f, 0.0f);
    p.compressorSidechainHz = 90.0f;
    return p;
  }()));
  for (int n = 0; n < 48000; ++n) {
    const float s = (n / 24) % 2 ? 0.5f : -0.5f;
    process_frame(dsp, s, s);
  }
  EXPECT_GT(dsp.compressor.gain_reduction_db(), 20.0f);
}

TEST(Compressor, MakeupIsCappedAndFollowsAutoGain) {
  for (float auto_gain : {0.0f, 0.5f, 1.0f}) {
    DspState dsp = test::make_dsp(test::make_params([&] {
      ScalarParams p = compressor_only(-60.0f, 20.0f, 0.0f);
      p.compressorAutoGain = auto_gain;
      return p;
    }()));
    float out = 0.0f;
    for (int n = 0; n < 10 * 48000; ++n) out = process_frame(dsp, 0.5f, 0.5f).left;
    EXPECT_LE(dsp.compressor.makeup, 3.981f);
    // The 32-bit smoother stalls a little short of its target once a step is below one ulp.
    EXPECT_NEAR(dsp.compressor.makeup, 3.981f, 3e-3);
    const double m = (3.981 - 1.0) * auto_gain + 1.0;
    EXPECT_NEAR(out, 0.5 * dsp.compressor.gain * m, 1e-5) << "auto gain " << auto_gain;
  }
}

TEST(Compressor, RatioOneReducesNothingButMixAndWetGainApply) {
  DspState dsp = test::make_dsp(test::make_params([] {
    ScalarParams p = compressor_only(-60.0f, 1.0f, 0.0f);
    p.compressorMix = 0.5f;
    p.compressorWetGainDb = 6.0f;
    p.compressorAutoGain = 1.0f;
    return p;
  }()));
  StereoFrame out;
  for (int n = 0; n < 1000; ++n) out = process_frame(dsp, 0.25f, -0.25f);
  EXPECT_EQ(dsp.compressor.gain_reduction_db(), 0.0f);
  EXPECT_EQ(dsp.compressor.makeup, 1.0f);
  const double wet = std::pow(10.0, 6.0 / 20.0);
  EXPECT_NEAR(out.left, 0.25 * 0.5 + 0.25 * wet * 0.5, 1e-6);
  EXPECT_NEAR(out.right, -(0.25 * 0.5 + 0.25 * wet * 0.5), 1e-6);
}

}  // namespace
}  // namespace zv
