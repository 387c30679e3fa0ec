#include "eq_fir/min_phase_fir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "realtime/fft_radix2.h"

namespace zv {
namespace {

constexpr float kRate = 48000.0f;

// The curve in double precision: dB interpolated over log frequency, flat beyond the ends.
double curve_db(const std::vector<EqPoint>& points, double f) {
  if (f <= points.front().frequencyHz) return points.front().gainDb;
  if (f >= points.back().frequencyHz) return points.back().gainDb;
  std::size_t k = 1;
  while (points[k].frequencyHz < f) ++k;
  const double f0 = points[k - 1].frequencyHz, f1 = points[k].frequencyHz;
  const double g0 = points[k - 1].gainDb, g1 = points[k].gainDb;
  return g0 + (g1 - g0) * std::log(f / f0) / std::log(f1 / f0);
}

// |H| in dB of the taps on a `size`-point grid, bins 0 .. size/2.
std::vector<double> response_db(const std::vector<float>& taps, std::size_t size) {
  std::vector<double> re(size, 0.0), im(size, 0.0);
  std::copy(taps.begin(), taps.end(), re.begin());
  fft_radix2(re, im, false);
  std::vector<double> db(size / 2 + 1);
  for (std::size_t k = 0; k < db.size(); ++k) db[k] = 20.0 * std::log10(std::hypot(re[k], im[k]));
  return db;
}

TEST(MinPhaseFir, FlatCurvesGiveAScaledImpulse) {
  for (float gain : {0.0f, 6.0f, -12.0f}) {
    const std::vector<EqPoint> flat = {{100.0f, gain}, {10000.0f, gain}};
    const std::vector<float> taps = design_min_phase_fir(flat, kRate);
    ASSERT_EQ(taps.size(), kFirTaps);
    const double expected = std::pow(10.0, gain / 20.0);
    EXPECT_NEAR(taps[0], expected, 1e-6 * expected) << gain << " dB";
    float rest = 0.0f;
    for (std::size_t n = 1; n < taps.size(); ++n) rest = std::max(rest, std::fabs(taps[n]));
    EXPECT_LT(rest, 1e-6f) << gain << " dB";
  }
}

TEST(MinPhaseFir, OnePointIsFlatAndNoPointPassesThrough) {
  EXPECT_NEAR(design_min_phase_fir(std::vector<EqPoint>{{1000.0f, 6.0f}}, kRate)[0], std::pow(10.0, 6.0 / 20.0), 1e-5);
  const std::vector<float> none = design_min_phase_fir(std::vector<EqPoint>{}, kRate);
  EXPECT_EQ(none[0], 1.0f);
  EXPECT_EQ(*std::max_element(none.begin() + 1, none.end()), 0.0f);
}

TEST(MinPhaseFir, GainsBelowTheFloorActAsMinus100Db) {
  const std::vector<EqPoint> deep = {{100.0f, -120.0f}, {200.0f, -120.0f}};
  const std::vector<float> taps = design_min_phase_fir(deep, kRate);
  EXPECT_NEAR(taps[0], 1e-5, 1e-9);
}

struct CurveCase {
  std::string name;
  std::vector<EqPoint> points;
};

std::vector<EqPoint> third_octave_curve(double (*shape)(double)) {
  static const float centres[] = {20,   25,   31.5, 40,   50,   63,    80,    100,   125,  160,  200,
                                  250,  315,  400,  500,  630,  800,   1000,  1250,  1600, 2000, 2500,
                                  3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};
  std::vector<EqPoint> points;
  for (float f : centres) points.push_back({f, float(shape(f))});
  return points;
}

std::vector<CurveCase> smooth_curves() {
  return {
      {"footsteps", third_octave_curve([](double f) {
         const double octaves = std::log2(f / 2500.0);
         return 6.0 * std::exp(-octaves * octaves / 2.0) - 3.0;
       })},
      {"tilt", third_octave_curve([](double f) { return 4.0 * std::log10(f / 632.0); })},
      {"low_cut", third_octave_curve([](double f) { return -9.0 / (1.0 + std::pow(f / 150.0, 2.0)); })},
      {"sparse", {{60.0f, -4.0f}, {300.0f, 2.0f}, {1000.0f, -1.0f}, {4000.0f, 5.0f}, {12000.0f, 0.0f}}},
  };
}

class MinPhaseFirCurves : public ::testing::TestWithParam<CurveCase> {};

TEST_P(MinPhaseFirCurves, MagnitudeFollowsTheCurve) {
  const auto& points = GetParam().points;
  const std::vector<float> taps = design_min_phase_fir(points, kRate);
  constexpr std::size_t kSize = 4096;
  const std::vector<double> db = response_db(taps, kSize);
  double worst_high = 0.0, worst_mid = 0.0;
  for (std::size_t k = 1; k < db.size(); ++k) {
    const double f = double(k) * kRate / kSize;
    const double error = std::fabs(db[k] - curve_db(points, f));
    if (f >= 1000.0) worst_high = std::max(worst_high, error);
    else if (f >= 200.0) worst_mid = std::max(worst_mid, error);
  }
  EXPECT_LT(worst_high, 0.1);
  EXPECT_LT(worst_mid, 0.5);
}

// The complex cepstrum of a minimum-phase filter is causal: almost nothing of it lies at
// negative quefrencies (the upper half of the array), and its unwrapped phase has no
// linear (delay) part.
struct Cepstrum {
  double anticausal_share;
  long delay;
};

Cepstrum complex_cepstrum(const std::vector<float>& taps) {
  constexpr std::size_t kSize = 16384, kHalf = kSize / 2;
  std::vector<double> re(kSize, 0.0), im(kSize, 0.0);
  std::copy(taps.begin(), taps.end(), re.begin());
  fft_radix2(re, im, false);
  std::vector<double> log_magnitude(kSize), phase(kSize);
  double offset = 0.0;
  for (std::size_t k = 0; k <= kHalf; ++k) {
    const double wrapped = std::atan2(im[k], re[k]);
    if (k > 0) {
      while (wrapped + offset - phase[k - 1] > std::numbers::pi) offset -= 2.0 * std::numbers::pi;
      while (wrapped + offset - phase[k - 1] < -std::numbers::pi) offset += 2.0 * std::numbers::pi;
    }
    phase[k] = wrapped + offset;
  }
  const long delay = std::lround(-phase[kHalf] / std::numbers::pi);
  for (std::size_t k = 0; k <= kHalf; ++k) {
    phase[k] += double(delay) * std::numbers::pi * double(k) / double(kHalf);
    log_magnitude[k] = std::log(std::hypot(re[k], im[k]));
  }
  for (std::size_t k = kHalf + 1; k < kSize; ++k) {
    phase[k] = -phase[kSize - k];
    log_magnitude[k] = log_magnitude[kSize - k];
  }
  fft_radix2(log_magnitude, phase, true);
  double causal = 0.0, anticausal = 0.0;
  for (std::size_t n = 1; n < kSize; ++n) {
    (n < kHalf ? causal : anticausal) += log_magnitude[n] * log_magnitude[n];
  }
  return {anticausal / (causal + anticausal), delay};
}

TEST_P(MinPhaseFirCurves, TapsAreMinimumPhase) {
  const std::vector<float> taps = design_min_phase_fir(GetParam().points, kRate);
  const Cepstrum cepstrum = complex_cepstrum(taps);
  EXPECT_EQ(cepstrum.delay, 0);
  EXPECT_LT(cepstrum.anticausal_share, 1e-3);
  // The check tells phases apart: the same taps reversed are maximum phase.
  const Cepstrum reversed = complex_cepstrum(std::vector<float>(taps.rbegin(), taps.rend()));
  EXPECT_GT(reversed.anticausal_share, 0.5);
}

INSTANTIATE_TEST_SUITE_P(SmoothCurves, MinPhaseFirCurves, ::testing::ValuesIn(smooth_curves()),
                         [](const ::testing::TestParamInfo<CurveCase>& c) { return c.param.name; });

TEST(MinPhaseFir, EnergySitsAtTheStart) {
  const std::vector<float> taps = design_min_phase_fir(smooth_curves()[0].points, kRate);
  double head = 0.0, total = 0.0;
  for (std::size_t n = 0; n < taps.size(); ++n) {
    total += double(taps[n]) * taps[n];
    if (n < 256) head += double(taps[n]) * taps[n];
  }
  EXPECT_GT(head / total, 0.99);
}

TEST(MinPhaseFir, WorkspaceVersionMatchesAndReusesItsArrays) {
  const std::vector<CurveCase> curves = smooth_curves();
  const std::vector<EqPoint>& points = curves[1].points;
  const std::vector<float> once = design_min_phase_fir(points, kRate);
  FirDesignWork work;
  std::vector<float> taps(kFirTaps);
  const double* re_before = work.re.data();
  design_min_phase_fir(curves[0].points, kRate, work, std::span<float, kFirTaps>(taps.data(), kFirTaps));
  design_min_phase_fir(points, kRate, work, std::span<float, kFirTaps>(taps.data(), kFirTaps));
  EXPECT_EQ(work.re.data(), re_before);
  EXPECT_EQ(taps, once);  // a design leaves nothing behind in the work arrays
}

}  // namespace
}  // namespace zv
