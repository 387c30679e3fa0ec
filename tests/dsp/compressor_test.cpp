#include "dsp/compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dsp/settings_to_params.h"

#include "dsp/dsp_state.h"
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

// The detector, gain computer and smoothers in double precision, written from the
// formulas: the oracle for the compressor as a whole.
struct ReferenceCompressor {
  double threshold, ratio, knee, attack, release, sidechain, detector_mix, rms_coef;
  double previous_input = 0.0, previous_output = 0.0, rms = 0.0, gain = 1.0;

  static double coef(double ms) { return 1.0 - std::exp(-1.0 / (ms * double(kRate) / 1000.0)); }

  explicit ReferenceCompressor(const ScalarParams& p)
      : threshold(p.compressorThresholdDb),
        ratio(p.compressorRatio),
        knee(p.compressorKneeDb),
        attack(coef(p.compressorAttackMs)),
        release(coef(p.compressorReleaseMs)),
        sidechain(p.compressorSidechainHz > 0.0f
                      ? std::exp(-2.0 * std::numbers::pi * double(p.compressorSidechainHz) / double(kRate))
                      : -1.0),
        detector_mix(p.compressorDetectorMix),
        rms_coef(coef(10.0)) {}

  // Answers the gain reduction in dB after the frame.
  double step(double left, double right) {
    double x = std::max({std::fabs(left), std::fabs(right), 1e-9});
    if (sidechain >= 0.0) {
      const double y = sidechain * previous_output + (x - previous_input);
      previous_input = x;
      previous_output = y;
      x = std::fabs(y);
    }
    if (detector_mix > 0.0) {
      rms = std::sqrt(x * x * rms_coef + (1.0 - rms_coef) * rms * rms);
      x = std::max(rms, 1e-9) * detector_mix + (1.0 - detector_mix) * x;
    }
    const double over = 20.0 * std::log10(std::max(x, 1e-9)) - threshold;
    const double target = std::pow(10.0, -soft_knee_reduction(over, ratio, knee) / 20.0);
    gain += (target - gain) * (target < gain ? attack : release);
    return std::max(-20.0 * std::log10(std::max(gain, 1e-6)), 0.0);
  }
};

// The side-chain high-passes the rectified level (the frame's larger magnitude), not each
// channel's audio: the settled reduction of a sine at each level and frequency, with the
// default settings, follows the double-precision reference frame by frame.
TEST(Compressor, SideChainHighPassesTheRectifiedLevel) {
  struct Case {
    double hz, dbfs;
  };
  std::vector<Case> cases;
  for (double hz : {40.0, 90.0, 1000.0}) {
    for (double dbfs : {-18.0, -12.0, -9.0, -6.0, 0.0}) cases.push_back({hz, dbfs});
  }
  ScalarParams p = test::all_stages_off();
  const ScalarParams defaults = default_scalar_params();
  p.compressorEnabled = true;
  for (auto field :
       {&ScalarParams::compressorThresholdDb, &ScalarParams::compressorRatio, &ScalarParams::compressorKneeDb,
        &ScalarParams::compressorAttackMs, &ScalarParams::compressorReleaseMs, &ScalarParams::compressorSidechainHz,
        &ScalarParams::compressorDetectorMix}) {
    p.*field = defaults.*field;
  }
  p.compressorAutoGain = 0.0f;
  ASSERT_EQ(p.compressorSidechainHz, 90.0f);
  for (const Case& c : cases) {
    DspState dsp = test::make_dsp(test::make_params(p));
    ReferenceCompressor reference(p);
    const double a = std::pow(10.0, c.dbfs / 20.0);
    double worst = 0.0, settled = 0.0, settled_reference = 0.0;
    const int frames = 2 * 48000, from = frames - 24000;
    for (int n = 0; n < frames; ++n) {
      const double s = a * std::sin(2.0 * std::numbers::pi * c.hz * n / double(kRate));
      // The right side runs at a third of the left's level: the louder side decides.
      process_frame(dsp, float(s), float(-s / 3.0));
      const double expected = reference.step(double(float(s)), double(float(-s / 3.0)));
      if (n >= from) {
        worst = std::max(worst, std::fabs(double(dsp.compressor.gain_reduction_db()) - expected));
        settled += dsp.compressor.gain_reduction_db();
        settled_reference += expected;
      }
    }
    EXPECT_LT(worst, 0.05) << c.hz << " Hz at " << c.dbfs << " dBFS: settled " << settled / (frames - from)
                           << " dB, reference " << settled_reference / (frames - from);
  }
}

// A steady level has nothing for the high-passed side-chain to follow: a square wave of
// constant magnitude is left alone, where without the side-chain it is compressed.
TEST(Compressor, SideChainLetsASteadyLevelGo) {
  for (float sidechain_hz : {0.0f, 90.0f}) {
    ScalarParams p = compressor_only(-30.0f, 20.0f, 0.0f);
    p.compressorSidechainHz = sidechain_hz;
    DspState dsp = test::make_dsp(test::make_params(p));
    for (int n = 0; n < 48000; ++n) {
      const float s = (n / 24) % 2 ? 0.5f : -0.5f;
      process_frame(dsp, s, s);
    }
    if (sidechain_hz > 0.0f) {
      EXPECT_LT(dsp.compressor.gain_reduction_db(), 0.01f);
    } else {
      EXPECT_GT(dsp.compressor.gain_reduction_db(), 20.0f);
    }
  }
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

// A compressor that has worked and is then reset() answers a signal as a fresh one does:
// every piece of running state goes back, the coefficients stay.
TEST(Compressor, ResetForgetsTheRunningStateButKeepsTheSettings) {
  ScalarParams p = compressor_only(-40.0f, 8.0f, 6.0f);
  p.compressorSidechainHz = 90.0f;
  p.compressorDetectorMix = 0.6f;
  p.compressorAutoGain = 1.0f;
  auto fresh = [&] {
    Compressor c;
    c.prepare(kRate);
    c.set(p);
    return c;
  };
  Compressor worked = fresh();
  for (int n = 0; n < 4800; ++n) {
    float l = 0.9f * float(std::sin(0.01 * n)), r = -0.4f;
    worked.process(l, r);
  }
  ASSERT_GT(worked.gain_reduction_db(), 1.0f);
  worked.reset();
  Compressor reference = fresh();
  for (int n = 0; n < 2000; ++n) {
    float l1 = 0.3f * float(std::sin(0.05 * n)), r1 = 0.2f, l2 = l1, r2 = r1;
    worked.process(l1, r1);
    reference.process(l2, r2);
    ASSERT_EQ(l1, l2) << "frame " << n;
    ASSERT_EQ(r1, r2) << "frame " << n;
  }
}

// set() keeps the running state: a new threshold is followed from the gain already
// reached, not from unity.
TEST(Compressor, SetKeepsTheGainReached) {
  Compressor c;
  c.prepare(kRate);
  c.set(compressor_only(-40.0f, 8.0f, 0.0f));
  for (int n = 0; n < 4800; ++n) {
    float l = 0.5f, r = 0.5f;
    c.process(l, r);
  }
  const float reached = c.gain;
  ASSERT_LT(reached, 0.5f);
  c.set(compressor_only(-30.0f, 8.0f, 0.0f));
  EXPECT_EQ(c.gain, reached);
  EXPECT_EQ(c.threshold_db, -30.0f);
}

}  // namespace
}  // namespace zv
