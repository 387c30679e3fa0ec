/*
 * Checks analyze_bands against a slow, separate calculation and against signals whose levels are
 * known beforehand. band_bins and reference_levels rebuild the band layout, the window and the
 * scaling in double precision, so the noise test compares two independent paths. The remaining
 * tests fix the floor at -120 dB, the zero point and the ceiling at 24 dB.
 */
#include "analyzer/analyze_bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace zv {
namespace {

using Block = std::array<float, kAnalyzerBlock>;

// Band edges as bins, computed in double: the same layout from its definition.
std::pair<long, long> band_bins(int band, double rate) {
  // 256 bands split 20 Hz to 20 kHz in equal ratios, and the upper bin is exclusive. Band 0 at
  // 48000 Hz spans 20 to 20.55 Hz, or bins 0.85 to 0.88; skipping bin 0 turns that into {1, 1}, an
  // empty band.
  const double f0 = 20.0 * std::pow(1000.0, band / 256.0), f1 = 20.0 * std::pow(1000.0, (band + 1) / 256.0);
  return {std::max(1L, long(std::floor(f0 / rate * 2048.0))), std::min(1024L, long(std::ceil(f1 / rate * 2048.0)))};
}

// Band levels from a direct DFT of the windowed block in double precision.
std::vector<double> reference_levels(const Block& block, double rate) {
  std::vector<double> w(kAnalyzerBlock);
  double sum = 0.0;
  for (std::size_t n = 0; n < kAnalyzerBlock; ++n) {
    // Dividing by 2047, one less than the block length, brings the window to zero at both ends.
    w[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / 2047.0);
    sum += w[n];
  }
  std::vector<double> power(1025);
  for (std::size_t k = 1; k <= 1024; ++k) {
    std::complex<double> x = 0.0;
    for (std::size_t n = 0; n < kAnalyzerBlock; ++n) {
      // The phase repeats every 2048 steps, so reducing k * n first keeps the angle small and
      // precise.
      x += block[n] * w[n] * std::polar(1.0, -2.0 * std::numbers::pi * double((k * n) % kAnalyzerBlock) / 2048.0);
    }
    power[k] = std::norm(x);
  }
  std::vector<double> levels(kSpectrumBands);
  for (int l = 0; l < int(kSpectrumBands); ++l) {
    const auto [b0, b1] = band_bins(l, rate);
    // An empty band reads the floor; averaging it would divide by zero.
    if (b1 <= b0) {
      levels[l] = -120.0;
      continue;
    }
    double p = 0.0;
    for (long k = b0; k < b1; ++k) p += power[k];
    // The mean power's root is scaled by 2 / sum, so a full-scale sine centred on a bin gives 1,
    // or 0 dB. The 1e-6 limit is -120 dB and keeps zero out of the logarithm.
    levels[l] = std::clamp(20.0 * std::log10(std::max(std::sqrt(p / double(b1 - b0)) / sum * 2.0, 1e-6)), -120.0, 24.0);
  }
  return levels;
}

Block noise_block(unsigned seed, float amplitude) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  Block b;
  for (float& s : b) s = dist(rng);
  return b;
}

TEST(AnalyzeBands, MatchesADirectDftReference) {
  const AnalyzerWindow window = make_analyzer_window();
  for (double rate : {44100.0, 48000.0}) {
    const Block block = noise_block(3, 0.7f);
    const BandLevels levels = analyze_bands(block, window, float(rate));
    const std::vector<double> expected = reference_levels(block, rate);
    for (std::size_t l = 0; l < kSpectrumBands; ++l) EXPECT_NEAR(levels[l], expected[l], 0.01) << rate << " band " << l;
  }
}

TEST(AnalyzeBands, SilenceReadsTheFloorEverywhere) {
  const AnalyzerWindow window = make_analyzer_window();
  Block silence{};
  for (float level : analyze_bands(silence, window, 48000.0f)) EXPECT_EQ(level, -120.0f);
}

TEST(AnalyzeBands, DeadLowBandsAtBothRates) {
  const AnalyzerWindow window = make_analyzer_window();
  const struct {
    float rate;
    // A band is dead while its upper edge lies at or below bin 1: 21.5 Hz at 44100, 23.4 Hz at
    // 48000.
    int dead_bands;
  } rates[] = {{44100.0f, 2}, {48000.0f, 5}};
  for (const auto& r : rates) {
    const BandLevels levels = analyze_bands(noise_block(11, 1.0f), window, r.rate);
    for (int l = 0; l < r.dead_bands; ++l) EXPECT_EQ(levels[l], -120.0f) << r.rate << " band " << l;
    EXPECT_GT(levels[r.dead_bands], -60.0f) << r.rate;
  }
}

TEST(AnalyzeBands, BinCentredFullScaleSineReadsZeroDecibels) {
  const AnalyzerWindow window = make_analyzer_window();
  const double rate = 48000.0;
  int checked = 0;
  for (int l = 0; l < int(kSpectrumBands) && checked < 3; ++l) {
    const auto [b0, b1] = band_bins(l, rate);
    // One-bin bands avoid averaging the peak with its neighbours, and starting at bin 8 keeps the
    // sine's mirror image at negative frequency far away.
    if (b1 - b0 != 1 || b0 < 8) continue;
    Block block;
    for (std::size_t n = 0; n < kAnalyzerBlock; ++n)
      block[n] = float(std::sin(2.0 * std::numbers::pi * b0 * n / 2048.0));
    EXPECT_NEAR(analyze_bands(block, window, float(rate))[l], 0.0, 0.05) << "band " << l << " bin " << b0;
    ++checked;
  }
  // Fails if the layout offered too few such bands, so the loop cannot pass without checking.
  EXPECT_EQ(checked, 3);
}

TEST(AnalyzeBands, NonFiniteSamplesGiveTheEnds) {
  const AnalyzerWindow window = make_analyzer_window();
  Block block = noise_block(5, 0.5f);
  // One NaN spreads to every bin of a transform, hence the floor is expected in all bands.
  block[1000] = std::numeric_limits<float>::quiet_NaN();
  for (float level : analyze_bands(block, window, 48000.0f)) EXPECT_EQ(level, -120.0f);
  Block loud;
  loud.fill(1e30f);
  // Alternating signs put the energy at half the sample rate; the squares exceed float's range,
  // yet the top band must stop at 24.
  for (std::size_t n = 0; n < loud.size(); n += 2) loud[n] = -1e30f;
  const BandLevels levels = analyze_bands(loud, window, 48000.0f);
  EXPECT_EQ(levels[255], 24.0f);
}

}  // namespace
}  // namespace zv
