#include "dsp/dsp_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "allocation_counter.h"
#include "dsp/settings_to_params.h"
#include "dsp_fixture.h"
#include "eq_fir/min_phase_fir.h"

namespace zv {
namespace {

TEST(ProcessingChain, AllStagesOffPassesAndClipsOnly) {
  DspState dsp = test::make_dsp(test::make_params(test::all_stages_off()));
  for (float s : {0.0f, 0.3f, -0.79f, 0.8f, -0.8f}) {
    const StereoFrame out = process_frame(dsp, s, -s);
    EXPECT_EQ(out.left, s);
    EXPECT_EQ(out.right, -s);
  }
  EXPECT_NEAR(process_frame(dsp, 2.0f, 0.0f).left, 0.8 + 0.19999999 * (1.0 - std::exp(-6.0)), 1e-6);
}

TEST(ProcessingChain, PreampAndOutputGainInDecibels) {
  ScalarParams p = test::all_stages_off();
  p.preampDb = -6.0f;
  p.outputGainEnabled = true;
  p.outputGainDb = -6.0f;
  DspState dsp = test::make_dsp(test::make_params(p));
  EXPECT_NEAR(process_frame(dsp, 0.5f, 0.5f).left, 0.5 * std::pow(10.0, -12.0 / 20.0), 1e-6);
}

TEST(ProcessingChain, RebuildsOnlyWhenTheVersionChanges) {
  ScalarParams p = test::all_stages_off();
  auto params = test::make_params(p);
  DspState dsp = test::make_dsp(params);
  EXPECT_EQ(process_frame(dsp, 0.25f, 0.25f).left, 0.25f);
  // New values without a new version are not seen.
  p.preampDb = 6.0f;
  params->scalars.with_lock([&](ScalarParams& s) { s = p; });
  EXPECT_EQ(process_frame(dsp, 0.25f, 0.25f).left, 0.25f);
  params->version.fetch_add(1);
  // The new gain is faded in.
  EXPECT_GT(process_frame(dsp, 0.25f, 0.25f).left, 0.25f);
  for (std::size_t n = 1; n < kDspFadeFrames; ++n) process_frame(dsp, 0.25f, 0.25f);
  EXPECT_NEAR(process_frame(dsp, 0.25f, 0.25f).left, 0.25 * std::pow(10.0, 6.0 / 20.0), 1e-6);
  EXPECT_EQ(dsp.seen_version, params->version.load());
}

TEST(ProcessingChain, RunningStatesSurviveARebuild) {
  ScalarParams p = test::all_stages_off();
  p.compressorEnabled = true;
  p.compressorThresholdDb = -40.0f;
  auto params = test::make_params(p);
  DspState dsp = test::make_dsp(params);
  for (int n = 0; n < 4800; ++n) process_frame(dsp, 0.5f, 0.5f);
  const float gain = dsp.compressor.gain, rms = dsp.compressor.rms, makeup = dsp.compressor.makeup;
  test::update_scalars(*params, p);
  process_frame(dsp, 0.5f, 0.5f);
  EXPECT_NEAR(dsp.compressor.gain, gain, 1e-3);
  EXPECT_NEAR(dsp.compressor.rms, rms, 1e-3);
  EXPECT_NEAR(dsp.compressor.makeup, makeup, 1e-3);
}

// Direct convolution in double precision: the oracle for the FIR stage.
double convolve_at(const std::vector<float>& taps, const std::vector<float>& x, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < taps.size() && i <= n; ++i) sum += double(taps[i]) * x[n - i];
  return sum;
}

TEST(ProcessingChain, FirMatchesDirectConvolutionAndKeepsItsHistoryAcrossAnUpdate) {
  const std::vector<EqPoint> before = {{60.0f, 4.0f}, {500.0f, -3.0f}, {4000.0f, 2.0f}};
  const std::vector<EqPoint> after = {{60.0f, -2.0f}, {800.0f, 3.0f}, {8000.0f, -4.0f}};
  ScalarParams p = test::all_stages_off();
  p.eqEnabled = true;
  auto params = test::make_params(p, before);
  DspState dsp = test::make_dsp(params);
  const std::vector<float> taps_before = design_min_phase_fir(before, 48000.0f);
  const std::vector<float> taps_after = design_min_phase_fir(after, 48000.0f);

  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
  std::vector<float> left(6000), right(6000);
  for (std::size_t n = 0; n < left.size(); ++n) {
    left[n] = dist(rng);
    right[n] = dist(rng);
  }
  const std::size_t update_at = 3000;
  for (std::size_t n = 0; n < left.size(); ++n) {
    if (n == update_at) {
      test::update_curve(*params, after);
    }
    const StereoFrame out = process_frame(dsp, left[n], right[n]);
    // After the update the old and the new taps run over the whole past signal, faded
    // from one to the other: nothing restarts from silence.
    const double w = n < update_at ? 0.0 : double(fir_fade_weight(n - update_at));
    for (auto [got, x] : {std::pair{out.left, &left}, std::pair{out.right, &right}}) {
      const double old_out = convolve_at(taps_before, *x, n), new_out = convolve_at(taps_after, *x, n);
      ASSERT_NEAR(got, old_out + (new_out - old_out) * w, 2e-5) << n;
    }
  }
}

// A steady tone through the chain with one change at `change_at` (37 frames into a block
// of the partitioned filter): the largest second difference of the output (its sharpest
// bend) over the fade after the change, against the steady tone's own before and after.
// A change that steps makes a click far above the tone's own bend; a fade stays near it.
struct BendCase {
  ScalarParams before;
  ScalarParams after;
  std::vector<EqPoint> curve_before;
  std::vector<EqPoint> curve_after;  // empty: the curve stays
  // The settings of the first half second, when not `before`: a stage's state then
  // carries its own past into the change.
  std::optional<ScalarParams> earlier = std::nullopt;
};

double bend_ratio(const BendCase& c, double tone_hz, double amplitude) {
  auto params = test::make_params(c.earlier.value_or(c.before), c.curve_before);
  DspState dsp = test::make_dsp(params);
  const std::size_t change_at = 48000 + 37, window = 2 * kDspFadeFrames, frames = change_at + 48000 / 2;
  std::vector<double> y(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    if (n == 24000 && c.earlier) test::update_scalars(*params, c.before);
    if (n == change_at) {
      if (!c.curve_after.empty()) publish_eq_curve(*params, c.curve_after, 48000.0f);
      params->scalars.with_lock([&](ScalarParams& s) { s = c.after; });
      params->version.fetch_add(1);
    }
    const float s = float(amplitude * std::sin(2.0 * std::numbers::pi * tone_hz * double(n) / 48000.0));
    y[n] = process_frame(dsp, s, s).left;
  }
  auto largest_bend = [&](std::size_t from, std::size_t to) {
    double most = 0.0;
    for (std::size_t n = from; n < to; ++n) most = std::max(most, std::fabs(y[n] - 2.0 * y[n - 1] + y[n - 2]));
    return most;
  };
  const double own = std::max(largest_bend(change_at - window, change_at), largest_bend(frames - window, frames));
  return largest_bend(change_at, change_at + window) / own;
}

// A bell of `db` over the tone's octave on the standard bands.
std::vector<EqPoint> bell_at(double hz, float db) {
  std::vector<float> gains;
  for (float f : kDefaultEqFrequencies) {
    const double octaves = std::log2(f / hz);
    gains.push_back(float(db * std::exp(-octaves * octaves * 2.0)));
  }
  return build_eq_points_from({}, gains);
}

// Applied at once over the past signal, new taps make a step 18 to 34 dB above the tone's
// own bend; a fade of 128 frames still bends a 90 Hz tone twice as sharply as it does
// itself.
TEST(ProcessingChain, ACurveChangeUnderASteadyToneAddsNoClick) {
  std::vector<float> flat(kDefaultEqFrequencies.size(), 0.0f), one_band = flat, every_band = flat, tilt = flat;
  for (std::size_t b = 0; b < flat.size(); ++b) {
    if (kDefaultEqFrequencies[b] == 1000.0f) one_band[b] = 6.0f;
    every_band[b] = b % 2 ? 4.0f : -5.0f;
    tilt[b] = -6.0f + 12.0f * float(b) / float(flat.size() - 1);
  }
  ScalarParams p = test::all_stages_off();
  p.eqEnabled = true;
  const auto points = [](const std::vector<float>& gains) { return build_eq_points_from({}, gains); };
  const struct Case {
    const char* name;
    double tone_hz;
    std::vector<EqPoint> before, after;
  } cases[] = {
      {"one band +6 dB at 1 kHz", 1000.0, points(flat), points(one_band)},
      {"one band back to 0 dB", 1000.0, points(one_band), points(flat)},
      {"31 bands", 1000.0, points(flat), points(every_band)},
      {"31 bands", 2500.0, points(every_band), points(tilt)},
      {"bass +12 dB", 90.0, points(flat), bell_at(90.0, 12.0f)},
      {"bass back to 0 dB", 90.0, bell_at(90.0, 12.0f), points(flat)},
      {"bass +12 dB to -6 dB", 90.0, bell_at(90.0, 12.0f), bell_at(90.0, -6.0f)},
  };
  for (const Case& c : cases) {
    EXPECT_LT(bend_ratio({p, p, c.before, c.after}, c.tone_hz, 0.1), 1.1) << c.name << " under " << c.tone_hz << " Hz";
  }
}

// Every knob and every stage switch, under a tone through a +12 dB bell: a gain is
// moved and a stage faded in or out over the same window as a curve, so none clicks.
// Applied at once, the output gain's step bent a 90 Hz tone 3,580 times as sharply as the
// tone itself, switching the equaliser 4,975 times.
TEST(ProcessingChain, EveryKnobAndStageSwitchUnderASteadyToneAddsNoClick) {
  ScalarParams base = test::all_stages_off();
  base.eqEnabled = true;
  base.outputGainEnabled = true;
  struct Change {
    const char* name;
    void (*before)(ScalarParams&);  // each applied to `base`
    void (*after)(ScalarParams&);
  };
  const Change changes[] = {
      {"output gain 0 to +6 dB", [](ScalarParams&) {}, [](ScalarParams& p) { p.outputGainDb = 6.0f; }},
      {"output gain +6 dB to -12 dB", [](ScalarParams& p) { p.outputGainDb = 6.0f; },
       [](ScalarParams& p) { p.outputGainDb = -12.0f; }},
      {"output gain switched off", [](ScalarParams& p) { p.outputGainDb = 6.0f; },
       [](ScalarParams& p) { p.outputGainDb = 6.0f, p.outputGainEnabled = false; }},
      {"preamp 0 to +6 dB", [](ScalarParams&) {}, [](ScalarParams& p) { p.preampDb = 6.0f; }},
      {"preamp 0 to -24 dB", [](ScalarParams&) {}, [](ScalarParams& p) { p.preampDb = -24.0f; }},
      {"equaliser off", [](ScalarParams&) {}, [](ScalarParams& p) { p.eqEnabled = false; }},
      {"equaliser on", [](ScalarParams& p) { p.eqEnabled = false; }, [](ScalarParams&) {}},
      {"compressor on again", [](ScalarParams&) {}, [](ScalarParams& p) { p.compressorEnabled = true; }},
      {"compressor off", [](ScalarParams& p) { p.compressorEnabled = true; }, [](ScalarParams&) {}},
      {"gate on again", [](ScalarParams&) {}, [](ScalarParams& p) { p.gateEnabled = true; }},
      {"gate off", [](ScalarParams& p) { p.gateEnabled = true; }, [](ScalarParams&) {}},
  };
  // A compressor and a gate that act on the tone: 15 dB of reduction, 20 dB of range.
  base.compressorThresholdDb = -40.0f;
  base.compressorKneeDb = 0.0f;
  base.compressorAutoGain = 0.0f;
  base.gateRangeDb = 20.0f;
  for (const double tone_hz : {90.0, 1000.0}) {
    for (const Change& change : changes) {
      BendCase c{base, base, bell_at(tone_hz, 12.0f), {}};
      change.before(c.before);
      change.after(c.after);
      // A stage switched on again starts from the state it stopped in.
      if (std::string_view(change.name).ends_with("again")) c.earlier = c.after;
      EXPECT_LT(bend_ratio(c, tone_hz, 0.1), 1.1) << change.name << " under " << tone_hz << " Hz";
    }
  }
}

// A drag sends updates faster than a fade lasts: each waits for the fade before it, and
// the last one is what plays at the latest two fades after it came, over the whole past
// signal, never a curve that came before it.
TEST(ProcessingChain, UpdatesFasterThanTheFadeEndOnTheLastCurve) {
  ScalarParams p = test::all_stages_off();
  p.eqEnabled = true;
  const std::vector<EqPoint> first = {{60.0f, 4.0f}, {500.0f, -3.0f}, {4000.0f, 2.0f}};
  auto params = test::make_params(p, first);
  DspState dsp = test::make_dsp(params);
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
  const std::size_t updates = 20, every = 300, frames = updates * every + 4 * kFirFadeFrames;
  std::vector<float> left(frames), right(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    left[n] = dist(rng);
    right[n] = dist(rng);
  }
  std::vector<EqPoint> last;
  std::size_t matched_from = frames;
  std::vector<float> taps;
  for (std::size_t n = 0; n < frames; ++n) {
    if (n % every == 7 && n / every < updates) {
      last = {{60.0f, float(n % 11) - 5.0f}, {800.0f, 3.0f - float(n % 7)}, {8000.0f, float(n % 5) - 2.0f}};
      test::update_curve(*params, last);
      taps = design_min_phase_fir(last, 48000.0f);
      matched_from = frames;
    }
    const StereoFrame out = process_frame(dsp, left[n], right[n]);
    const bool matches = std::fabs(out.left - convolve_at(taps, left, n)) < 2e-5 &&
                         std::fabs(out.right - convolve_at(taps, right, n)) < 2e-5;
    if (!matches) {
      matched_from = frames;
    } else if (matched_from == frames) {
      matched_from = n;
    }
  }
  const std::size_t last_update = (updates - 1) * every + 7;
  ASSERT_LT(matched_from, frames) << "the last curve never played alone";
  EXPECT_LE(matched_from, last_update + 2 * kFirFadeFrames);
}

TEST(ProcessingChain, RenderThreadSwapsInTheTapsTheUpdaterDesigned) {
  // The curve under the lock says one thing, the taps handed over another: the render
  // side must apply what was designed for it and never design on its own.
  const std::vector<EqPoint> designed = {{60.0f, 6.0f}, {1000.0f, -6.0f}, {6000.0f, 3.0f}};
  const std::vector<EqPoint> unrelated = {{60.0f, -9.0f}, {1000.0f, 9.0f}};
  ScalarParams p = test::all_stages_off();
  p.eqEnabled = true;
  auto params = test::make_params(p);
  DspState dsp = test::make_dsp(params);
  publish_eq_curve(*params, designed, 48000.0f);
  params->eqPoints.with_lock([&](std::vector<EqPoint>& points) { points = unrelated; });
  params->version.fetch_add(1);
  const std::vector<float> taps = design_min_phase_fir(designed, 48000.0f);
  // The installed curve is flat, a unit impulse, from which the designed taps fade in.
  for (std::size_t n = 0; n < 2 * kFirFadeFrames; ++n) {
    // Half an impulse keeps the output below the soft clip's knee.
    const float out = process_frame(dsp, n == 0 ? 0.5f : 0.0f, 0.0f).left;
    const double w = fir_fade_weight(n);
    ASSERT_NEAR(out, 0.5 * (n == 0 ? 1.0 : 0.0) * (1.0 - w) + 0.5 * taps[n] * w, 1e-6) << n;
  }
}

// While the equaliser is off the filter only takes the signal in; switched on again, it
// filters the recent signal, whether it was off for longer than the whole filter or for
// a few of its blocks or less than one. Each switch is a fade between the filtered and
// the plain signal, so in a fade every frame lies between the two.
TEST(ProcessingChain, SwitchingTheEqualiserOnAgainFiltersTheRecentSignal) {
  const std::vector<EqPoint> curve = {{60.0f, 4.0f}, {500.0f, -3.0f}, {4000.0f, 2.0f}};
  ScalarParams on = test::all_stages_off();
  on.eqEnabled = true;
  ScalarParams off = on;
  off.eqEnabled = false;
  const std::vector<float> taps = design_min_phase_fir(curve, 48000.0f);
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
  std::vector<float> left(9000), right(9000);
  for (float& v : left) v = dist(rng);
  for (float& v : right) v = dist(rng);
  const struct { std::size_t off_at, on_at; } cases[] = {{2000, 6000}, {2000, 2700}, {2000, 2050}, {2000, 3921}};
  for (const auto& c : cases) {
    auto params = test::make_params(on, curve);
    DspState dsp = test::make_dsp(params);
    for (std::size_t n = 0; n < left.size(); ++n) {
      if (n == c.off_at) test::update_scalars(*params, off);
      if (n == c.on_at) test::update_scalars(*params, on);
      const StereoFrame out = process_frame(dsp, left[n], right[n]);
      const bool fading =
          (n >= c.off_at && n < c.off_at + kDspFadeFrames) || (n >= c.on_at && n < c.on_at + kDspFadeFrames);
      for (auto [got, x] : {std::pair{out.left, &left}, std::pair{out.right, &right}}) {
        const double filtered = convolve_at(taps, *x, n), plain = (*x)[n];
        if (fading) {
          ASSERT_GE(got, std::min(filtered, plain) - 2e-5) << c.on_at << " " << n;
          ASSERT_LE(got, std::max(filtered, plain) + 2e-5) << c.on_at << " " << n;
        } else if (n >= c.off_at && n < c.on_at) {
          ASSERT_EQ(got, plain) << n;
        } else {
          ASSERT_NEAR(got, filtered, 2e-5) << c.on_at << " " << n;
        }
      }
    }
  }
}

TEST(ProcessingChain, PoisonedEqLockPassesTheSignalThrough) {
  ScalarParams p = test::all_stages_off();
  p.eqEnabled = true;
  auto params = test::make_params(p, {{100.0f, -12.0f}, {1000.0f, -12.0f}});
  DspState dsp = test::make_dsp(params);
  EXPECT_NEAR(process_frame(dsp, 0.5f, 0.5f).left, 0.5 * std::pow(10.0, -12.0 / 20.0), 1e-5);
  EXPECT_THROW(params->eqPoints.with_lock([](std::vector<EqPoint>&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  params->version.fetch_add(1);
  EXPECT_TRUE(snapshot_eq_points(*params).empty());
  EXPECT_EQ(process_frame(dsp, 0.5f, 0.5f).left, 0.5f);
  EXPECT_FALSE(dsp.fir_installed);
  EXPECT_TRUE(dsp.left_biquads.empty());
}

TEST(ProcessingChain, PoisonedParameterLockFallsBackToTheDefaults) {
  auto params = test::make_params(test::all_stages_off());
  DspState dsp = test::make_dsp(params);
  EXPECT_FALSE(dsp.compressor_on);
  EXPECT_THROW(params->scalars.with_lock([](ScalarParams&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  params->version.fetch_add(1);
  process_frame(dsp, 0.0f, 0.0f);
  const ScalarParams d = default_scalar_params();
  EXPECT_EQ(dsp.compressor_on, d.compressorEnabled);
  EXPECT_EQ(dsp.eq_on, d.eqEnabled);
  EXPECT_EQ(dsp.gate_on, d.gateEnabled);
  EXPECT_EQ(dsp.compressor.threshold_db, -18.0f);
  EXPECT_EQ(dsp.compressor.ratio, 4.0f);
  EXPECT_EQ(dsp.gate.threshold_db, -7.0f);
  EXPECT_EQ(dsp.preamp_gain, 1.0f);
}

// The sections stand in for the FIR only where no filter can be designed: one point.
TEST(ProcessingChain, BiquadsAreBuiltForALonePoint) {
  auto params = test::make_params(test::all_stages_off(), {{1000.0f, -3.0f}});
  DspState dsp = test::make_dsp(params);
  EXPECT_FALSE(dsp.fir_installed);
  ASSERT_EQ(dsp.left_biquads.size(), 1u);
  ASSERT_EQ(dsp.right_biquads.size(), 1u);
  // A peaking section has unit gain at DC and its point's gain at its centre frequency.
  const float gains[] = {-3.0f}, centres[] = {1000.0f};
  for (std::size_t i = 0; i < 1; ++i) {
    const Biquad& q = dsp.left_biquads[i];
    EXPECT_NEAR((q.b0 + q.b1 + q.b2) / (1.0f + q.a1 + q.a2), 1.0f, 2e-3);
    const std::complex<double> z = std::polar(1.0, 2.0 * std::numbers::pi * centres[i] / 48000.0);
    const std::complex<double> h =
        (double(q.b0) + double(q.b1) / z + double(q.b2) / (z * z)) / (1.0 + double(q.a1) / z + double(q.a2) / (z * z));
    EXPECT_NEAR(20.0 * std::log10(std::abs(h)), gains[i], 0.05) << i;
  }
}

// The chain over stretches of any length, every stage on, gives what frame after frame
// through the chain gives: the stages' block forms (the gate, the compressor's
// level-to-gain step eight frames at a time) are the frame forms bit for bit, and the
// FIR's, whose first taps run in the frequency domain over a longer stretch of a block
// (split at its partitions' edges and at a cross-fade's end), within float precision.
TEST(ProcessingChain, StretchesOfFramesGiveTheFramesBits) {
  ScalarParams p;  // every stage on
  p.gateEnabled = true;
  p.gateThresholdDb = -30.0f;
  p.gateHoldMs = 1.0f;
  p.outputGainEnabled = true;
  p.outputGainDb = 3.0f;
  const std::vector<EqPoint> curves[2] = {{{40.0f, 4.0f}, {400.0f, -3.0f}, {4000.0f, 5.0f}},
                                          {{40.0f, -2.0f}, {1000.0f, 6.0f}, {9000.0f, -4.0f}}};
  auto by_frame_params = test::make_params(p, curves[0]), by_stretch_params = test::make_params(p, curves[0]);
  DspState by_frame = test::make_dsp(by_frame_params), by_stretch = test::make_dsp(by_stretch_params);
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  const std::size_t lengths[] = {480, 1, 7, 128, 129, 300, 33, 480, 256, 5, 1000};
  std::size_t frame = 0, stretches = 0;
  for (std::size_t round = 0; round < 3; ++round) {
    for (std::size_t length : lengths) {
      if (++stretches % 9 == 0) {
        // A curve change, to both alike, between stretches.
        const std::vector<EqPoint>& next = curves[(stretches / 9) % 2];
        test::update_curve(*by_frame_params, next);
        test::update_curve(*by_stretch_params, next);
      }
      std::vector<float> left(length), right(length);
      for (std::size_t j = 0; j < length; ++j, ++frame) {
        // Bursts and pauses, so the gate opens and closes and the compressor moves.
        const float level = (frame / 700) % 3 == 2 ? 0.003f : 0.6f;
        left[j] = level * noise(rng);
        right[j] = level * float(std::sin(0.05 * double(frame)));
      }
      std::vector<float> expected_left(length), expected_right(length);
      for (std::size_t j = 0; j < length; ++j) {
        const StereoFrame out = process_frame(by_frame, left[j], right[j]);
        expected_left[j] = out.left;
        expected_right[j] = out.right;
      }
      process_block(by_stretch, left.data(), right.data(), length);
      for (std::size_t j = 0; j < length; ++j) {
        ASSERT_NEAR(left[j], expected_left[j], 2e-6) << "frame " << frame - length + j;
        ASSERT_NEAR(right[j], expected_right[j], 2e-6) << "frame " << frame - length + j;
      }
    }
  }
  EXPECT_EQ(by_stretch.gate.open, by_frame.gate.open);
  EXPECT_EQ(by_stretch.compressor.gain, by_frame.compressor.gain);
}

TEST(ProcessingChain, RenderingAndRebuildingAllocateNothing) {
  ScalarParams p;  // every stage on
  p.gateEnabled = true;
  p.outputGainEnabled = true;
  auto params = test::make_params(p, {{20.0f, 3.0f}, {200.0f, -2.0f}, {2000.0f, 4.0f}, {20000.0f, -1.0f}});
  DspState dsp = test::make_dsp(params);
  const std::vector<EqPoint> next = {{30.0f, 1.0f}, {300.0f, 2.0f}, {3000.0f, -4.0f}};
  publish_eq_curve(*params, next, 48000.0f);
  test::CountAllocations scope;
  params->version.fetch_add(1);
  for (int n = 0; n < 2000; ++n) process_frame(dsp, 0.1f * float(n % 7), -0.05f);
  EXPECT_EQ(scope.count(), 0);
}

TEST(BuildEqPoints, PairsSortsAndFilters) {
  const float inf = INFINITY, nan = NAN;
  struct Case {
    std::vector<float> frequencies, gains;
    std::vector<std::pair<float, float>> expected;
  };
  const Case cases[] = {
      {{},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       {{20, 1}, {25, 2}, {31.5f, 3}, {40, 4}, {50, 5}, {63, 6}, {80, 7}, {100, 8}, {125, 9}, {160, 10}}},
      {{3000, 200, 50}, {1, 2, 3}, {{50, 3}, {200, 2}, {3000, 1}}},
      {{100, 0, -5, inf, nan, 200}, {1, 2, 3, 4, 5, nan}, {{100, 1}}},
      {{500, 100, 500}, {1, 2, 3}, {{100, 2}, {500, 1}, {500, 3}}},
      {{100, 200, 300}, {1}, {{100, 1}}},
      {{0, -1}, {1, 2}, {{1000, 0}}},
  };
  for (const Case& c : cases) {
    const std::vector<EqPoint> points = build_eq_points_from(c.frequencies, c.gains);
    ASSERT_EQ(points.size(), c.expected.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(points[i].frequencyHz, c.expected[i].first);
      EXPECT_EQ(points[i].gainDb, c.expected[i].second);
    }
  }
  AudioEngineSettings forty;
  forty.eqGains.assign(40, 0.0f);
  EXPECT_EQ(build_eq_points(forty).size(), 31u);
}

TEST(ClampEngineParams, ValuesOutsideTheRangesTakeTheNearerEnd) {
  AudioEngineSettings s;
  s.preampDb = 30;
  s.compressorThresholdDb = -70;
  s.compressorRatio = 0.5f;
  s.compressorKneeDb = 30;
  s.compressorAttackMs = 0;
  s.compressorReleaseMs = 5000;
  s.compressorMix = 2;
  s.compressorWetGainDb = 40;
  s.compressorSidechainHz = -1;
  s.compressorDetectorMix = 0.5f;
  s.compressorAutoGain = 1.5f;
  s.gateThresholdDb = -90;
  s.gateRangeDb = 90;
  s.gateAttackMs = 101;
  s.gateHoldMs = NAN;
  s.gateReleaseMs = 1;
  s.outputGainDb = -30;
  s.eqEnabled = false;
  s.outputGainEnabled = true;
  s.compressorEnabled = false;
  s.gateEnabled = true;
  const ScalarParams p = clamp_engine_params(s);
  EXPECT_EQ(p.preampDb, 24.0f);
  EXPECT_EQ(p.compressorThresholdDb, -60.0f);
  EXPECT_EQ(p.compressorRatio, 1.0f);
  EXPECT_EQ(p.compressorKneeDb, 24.0f);
  EXPECT_EQ(p.compressorAttackMs, 0.05f);
  EXPECT_EQ(p.compressorReleaseMs, 2000.0f);
  EXPECT_EQ(p.compressorMix, 1.0f);
  EXPECT_EQ(p.compressorWetGainDb, 36.0f);
  EXPECT_EQ(p.compressorSidechainHz, 0.0f);
  EXPECT_EQ(p.compressorDetectorMix, 0.5f);
  EXPECT_EQ(p.compressorAutoGain, 1.0f);
  EXPECT_EQ(p.gateThresholdDb, -80.0f);
  EXPECT_EQ(p.gateRangeDb, 80.0f);
  EXPECT_EQ(p.gateAttackMs, 100.0f);
  EXPECT_EQ(p.gateHoldMs, 0.0f);
  EXPECT_EQ(p.gateReleaseMs, 10.0f);
  EXPECT_EQ(p.outputGainDb, -24.0f);
  EXPECT_FALSE(p.eqEnabled);
  EXPECT_TRUE(p.outputGainEnabled);
  EXPECT_FALSE(p.compressorEnabled);
  EXPECT_TRUE(p.gateEnabled);
}

// The settings the engine falls back on, written out by hand: every number inside its
// range, so they clamp to themselves, and a fresh ScalarParams holds the same.
TEST(ProcessingChain, FallbackSettingsAndTheirScalars) {
  AudioEngineSettings expected;
  expected.eqGains.assign(31, 0.0f);
  expected.eqFrequencies.assign(kDefaultEqFrequencies.begin(), kDefaultEqFrequencies.end());
  expected.eqEnabled = true;
  expected.outputGainEnabled = true;
  expected.preampDb = 0.0f;
  expected.bypass = false;
  expected.limiterEnabled = true;
  expected.limiterCeilingDb = -1.0f;
  expected.compressorEnabled = true;
  expected.compressorThresholdDb = -18.0f;
  expected.compressorRatio = 4.0f;
  expected.compressorKneeDb = 18.0f;
  expected.compressorAttackMs = 0.255f;
  expected.compressorReleaseMs = 209.2f;
  expected.compressorMix = 1.0f;
  expected.compressorWetGainDb = 0.0f;
  expected.compressorSidechainHz = 90.0f;
  expected.compressorDetectorMix = 1.0f;
  expected.compressorAutoGain = 0.35f;
  expected.gateEnabled = false;
  expected.gateThresholdDb = -7.0f;
  expected.gateRangeDb = 2.8f;
  expected.gateAttackMs = 18.0f;
  expected.gateHoldMs = 2.0f;
  expected.gateReleaseMs = 140.0f;
  expected.outputGainDb = 0.0f;
  EXPECT_EQ(default_engine_settings(), expected);

  const ScalarParams fresh, clamped = default_scalar_params();
  const std::pair<const char*, float ScalarParams::*> numbers[] = {
      {"preampDb", &ScalarParams::preampDb},
      {"compressorThresholdDb", &ScalarParams::compressorThresholdDb},
      {"compressorRatio", &ScalarParams::compressorRatio},
      {"compressorKneeDb", &ScalarParams::compressorKneeDb},
      {"compressorAttackMs", &ScalarParams::compressorAttackMs},
      {"compressorReleaseMs", &ScalarParams::compressorReleaseMs},
      {"compressorMix", &ScalarParams::compressorMix},
      {"compressorWetGainDb", &ScalarParams::compressorWetGainDb},
      {"compressorSidechainHz", &ScalarParams::compressorSidechainHz},
      {"compressorDetectorMix", &ScalarParams::compressorDetectorMix},
      {"compressorAutoGain", &ScalarParams::compressorAutoGain},
      {"gateThresholdDb", &ScalarParams::gateThresholdDb},
      {"gateRangeDb", &ScalarParams::gateRangeDb},
      {"gateAttackMs", &ScalarParams::gateAttackMs},
      {"gateHoldMs", &ScalarParams::gateHoldMs},
      {"gateReleaseMs", &ScalarParams::gateReleaseMs},
      {"outputGainDb", &ScalarParams::outputGainDb},
  };
  for (const auto& [name, member] : numbers) EXPECT_EQ(fresh.*member, clamped.*member) << name;
  EXPECT_EQ(clamped.compressorReleaseMs, 209.2f);
  EXPECT_EQ(clamped.gateRangeDb, 2.8f);
  const std::pair<const char*, bool ScalarParams::*> flags[] = {
      {"eqEnabled", &ScalarParams::eqEnabled},
      {"outputGainEnabled", &ScalarParams::outputGainEnabled},
      {"compressorEnabled", &ScalarParams::compressorEnabled},
      {"gateEnabled", &ScalarParams::gateEnabled},
  };
  for (const auto& [name, member] : flags) EXPECT_EQ(fresh.*member, clamped.*member) << name;
}

}  // namespace
}  // namespace zv
