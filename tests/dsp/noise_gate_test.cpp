#include "dsp/noise_gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp_fixture.h"

namespace zv {
namespace {

float db(float level_db) { return std::pow(10.0f, level_db / 20.0f); }

NoiseGate gate_at(float threshold_db, std::uint64_t hold_samples) {
  NoiseGate g;
  g.set_threshold(threshold_db);
  g.set_range(20.0f);
  g.attack_coef = 1.0f;  // instant, so the gain shows the target
  g.release_coef = 1.0f;
  g.hold_samples = hold_samples;
  return g;
}

TEST(NoiseGate, HysteresisOfTwoDecibels) {
  // Each step feeds one frame at a level and expects the open flag after it.
  const struct {
    float level_db;
    bool open_after;
  } steps[] = {
      {-30.0f, true},  {-41.0f, true},   // between -42 and -40: an open gate stays open
      {-42.0f, true},                    // not strictly below -42
      {-42.5f, false},                   // closes
      {-41.0f, false}, {-40.0f, false},  // between the two: a closed gate stays closed
      {-39.5f, true},                    // strictly above -40: opens
      {-45.0f, false}, {-39.9f, true},
  };
  NoiseGate g = gate_at(-40.0f, 0);
  for (const auto& s : steps) {
    g.process(db(s.level_db), 0.0f);
    EXPECT_EQ(g.open, s.open_after) << s.level_db << " dB";
  }
}

// The decisions, taken on the linear level, are those of the level in dB (20 log10 in
// 32-bit float) for every level within 64 units in the last place of either edge.
TEST(NoiseGate, DecidesAsTheLevelInDecibelsWould) {
  for (float threshold : {-80.0f, -60.5f, -42.3f, -40.0f, -7.0f, -2.0f, 0.0f}) {
    for (float edge_db : {threshold, threshold - 2.0f}) {
      float level = db(edge_db);
      for (int i = 0; i < 64; ++i) level = std::nextafter(level, 0.0f);
      for (int i = 0; i < 128; ++i, level = std::nextafter(level, 1.0f)) {
        const float level_db = 20.0f * std::log10(level);
        NoiseGate from_open = gate_at(threshold, 0), from_closed = gate_at(threshold, 0);
        from_closed.open = false;
        from_open.process(level, 0.0f);
        from_closed.process(0.0f, level);
        EXPECT_EQ(from_open.open, !(level_db < threshold - 2.0f)) << threshold << " dB at " << level_db;
        EXPECT_EQ(from_closed.open, level_db > threshold) << threshold << " dB at " << level_db;
      }
    }
  }
}

TEST(NoiseGate, LouderChannelDecidesAndNanIsPassedOver) {
  NoiseGate g = gate_at(-40.0f, 0);
  g.process(0.0f, db(-50.0f));
  EXPECT_FALSE(g.open);
  g.process(std::nanf(""), db(-30.0f));
  EXPECT_TRUE(g.open);
}

TEST(NoiseGate, HoldKeepsTheSignalUntilTheHoldthClosedSample) {
  // 10 ms at 48 kHz: the attenuation becomes the target on the 480th closed sample.
  auto params = test::make_params([] {
    ScalarParams p = test::all_stages_off();
    p.gateEnabled = true;
    p.gateThresholdDb = -40.0f;
    p.gateHoldMs = 10.0f;
    return p;
  }());
  DspState dsp = test::make_dsp(params);
  ASSERT_EQ(dsp.gate.hold_samples, 480u);
  const float loud = db(-20.0f), quiet = db(-60.0f);
  process_frame(dsp, loud, loud);
  for (int n = 1; n <= 479; ++n) {
    process_frame(dsp, quiet, quiet);
    ASSERT_EQ(dsp.gate.gain, 1.0f) << "closed sample " << n;
  }
  process_frame(dsp, quiet, quiet);
  EXPECT_LT(dsp.gate.gain, 1.0f);
  EXPECT_FALSE(dsp.gate.open);
}

TEST(NoiseGate, ReopeningBeforeTheHoldEndsRestartsIt) {
  NoiseGate g = gate_at(-40.0f, 5);
  g.process(db(-20.0f), 0.0f);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(g.process(db(-60.0f), 0.0f), 1.0f);
  g.process(db(-20.0f), 0.0f);  // reopens, hold reloaded
  for (int n = 0; n < 4; ++n) EXPECT_EQ(g.process(db(-60.0f), 0.0f), 1.0f);
  EXPECT_NEAR(g.process(db(-60.0f), 0.0f), db(-20.0f), 1e-6);
}

TEST(NoiseGate, NoHoldAttenuatesAtOnceAndSmoothsWithItsCoefficients) {
  NoiseGate g = gate_at(-40.0f, 0);
  g.release_coef = 0.25f;
  g.attack_coef = 0.5f;
  const float range = db(-20.0f);
  EXPECT_NEAR(g.process(db(-60.0f), 0.0f), 1.0f + (range - 1.0f) * 0.25f, 1e-6);
  const float closed = g.gain;
  EXPECT_NEAR(g.process(db(-10.0f), 0.0f), closed + (1.0f - closed) * 0.5f, 1e-6);
}

// set() turns the times into coefficients and samples at the prepared rate; reset()
// reopens the gate at unity gain with no hold running, and keeps them.
TEST(NoiseGate, SetTakesTheTimesAtThePreparedRateAndResetReopens) {
  for (float rate : {44100.0f, 96000.0f}) {
    ScalarParams p;
    p.gateThresholdDb = -40.0f;
    p.gateRangeDb = 20.0f;
    p.gateAttackMs = 2.0f;
    p.gateReleaseMs = 50.0f;
    p.gateHoldMs = 10.0f;
    NoiseGate g;
    g.prepare(rate);
    g.set(p);
    EXPECT_NEAR(g.attack_coef, 1.0 - std::exp(-1000.0 / (2.0 * rate)), 1e-6) << rate;
    EXPECT_NEAR(g.release_coef, 1.0 - std::exp(-1000.0 / (50.0 * rate)), 1e-6) << rate;
    EXPECT_EQ(g.hold_samples, std::uint64_t(rate / 100.0f)) << rate;
    EXPECT_NEAR(g.closed_gain, db(-20.0f), 1e-7) << rate;
    g.process(db(-20.0f), 0.0f);
    for (int n = 0; n < 48000; ++n) g.process(db(-60.0f), 0.0f);
    ASSERT_FALSE(g.open);
    ASSERT_LT(g.gain, 0.2f);
    g.reset();
    EXPECT_TRUE(g.open);
    EXPECT_EQ(g.gain, 1.0f);
    EXPECT_EQ(g.hold_counter, 0u);
    EXPECT_EQ(g.hold_samples, std::uint64_t(rate / 100.0f));
    // Open with no hold running: a quiet frame closes it and the gain starts down at once.
    EXPECT_LT(g.process(db(-60.0f), 0.0f), 1.0f);
  }
}

}  // namespace
}  // namespace zv
