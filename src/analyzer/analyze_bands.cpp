#include "analyzer/analyze_bands.h"

#include <algorithm>
#include <cmath>

#include "base/saturating_cast.h"
#include "realtime/fft_radix2.h"

namespace zv {

namespace {

constexpr float kTwoPi = 6.2831855f;
// The Hann window's divisor: the block's length less one.
constexpr float kWindowDivisor = float(kAnalyzerBlock - 1);
// The bands split 20 Hz to 20 kHz (a ratio of 1000) evenly on a log scale.
constexpr float kLowestBandHz = 20.0f;
constexpr float kBandSpanRatio = 1000.0f;
// The bins of a block's positive frequencies, up to half the sample rate.
constexpr std::size_t kHalfBlock = kAnalyzerBlock / 2;
// Levels end at -120 dB (a magnitude of 1e-6) and +24 dB.
constexpr float kMagnitudeFloor = 0.000001f;
constexpr float kCeilingDb = 24.0f;

}  // namespace

AnalyzerWindow make_analyzer_window() noexcept {
  AnalyzerWindow window;
  window.sum = 0.0f;
  for (std::size_t n = 0; n < kAnalyzerBlock; ++n) {
    window.values[n] = 0.5f - 0.5f * std::cos(kTwoPi * float(n) / kWindowDivisor);
    window.sum += window.values[n];
  }
  return window;
}

BandBins make_band_bins(float sample_rate) noexcept {
  BandBins bins;
  for (std::size_t l = 0; l < kSpectrumBands; ++l) {
    const float f0 = std::pow(kBandSpanRatio, float(l) / float(kSpectrumBands)) * kLowestBandHz;
    const float f1 = std::pow(kBandSpanRatio, float(l + 1) / float(kSpectrumBands)) * kLowestBandHz;
    bins.first[l] =
        std::max<std::size_t>(1, saturating_cast<std::size_t>(std::floor(f0 / sample_rate * float(kAnalyzerBlock))));
    bins.end[l] = std::min<std::size_t>(
        kHalfBlock, saturating_cast<std::size_t>(std::ceil(f1 / sample_rate * float(kAnalyzerBlock))));
  }
  return bins;
}

BandLevels analyze_bands(std::span<const float, kAnalyzerBlock> block, const AnalyzerWindow& window,
                         float sample_rate) noexcept {
  return analyze_bands(block, window, make_band_bins(sample_rate));
}

BandLevels analyze_bands(std::span<const float, kAnalyzerBlock> block, const AnalyzerWindow& window,
                         const BandBins& bins) noexcept {
  std::array<float, kAnalyzerBlock> re, im;
  for (std::size_t n = 0; n < kAnalyzerBlock; ++n) {
    re[n] = block[n] * window.values[n];
    im[n] = 0.0f;
  }
  fft_radix2(re, im, false);
  BandLevels levels;
  for (std::size_t l = 0; l < kSpectrumBands; ++l) {
    const std::size_t b0 = bins.first[l];
    const std::size_t b1 = bins.end[l];
    if (b1 <= b0) {
      levels[l] = kSilenceDb;
      continue;
    }
    float power = 0.0f;
    for (std::size_t k = b0; k < b1; ++k) power += re[k] * re[k] + im[k] * im[k];
    const float magnitude = std::sqrt(power / float(b1 - b0)) / window.sum * 2.0f;
    // fmaxf turns a NaN sum into the floor; an infinite one ends at the ceiling.
    levels[l] =
        std::fminf(std::fmaxf(20.0f * std::log10(std::fmaxf(magnitude, kMagnitudeFloor)), kSilenceDb), kCeilingDb);
  }
  return levels;
}

}  // namespace zv
