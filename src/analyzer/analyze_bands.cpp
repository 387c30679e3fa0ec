#include "analyzer/analyze_bands.h"

#include <algorithm>
#include <cmath>

#include "base/saturating_cast.h"
#include "realtime/fft_radix2.h"

namespace zv {

namespace {

constexpr float kTwoPi = 6.2831855f;

}  // namespace

AnalyzerWindow make_analyzer_window() noexcept {
  AnalyzerWindow window;
  window.sum = 0.0f;
  for (std::size_t n = 0; n < kAnalyzerBlock; ++n) {
    window.values[n] = 0.5f - 0.5f * std::cos(kTwoPi * float(n) / 2047.0f);
    window.sum += window.values[n];
  }
  return window;
}

BandLevels analyze_bands(std::span<const float, kAnalyzerBlock> block, const AnalyzerWindow& window,
                         float sample_rate) noexcept {
  std::array<float, kAnalyzerBlock> re, im;
  for (std::size_t n = 0; n < kAnalyzerBlock; ++n) {
    re[n] = block[n] * window.values[n];
    im[n] = 0.0f;
  }
  fft_radix2(re, im, false);
  BandLevels levels;
  for (std::size_t l = 0; l < kSpectrumBands; ++l) {
    const float f0 = std::pow(1000.0f, float(l) / 256.0f) * 20.0f;
    const float f1 = std::pow(1000.0f, float(l + 1) / 256.0f) * 20.0f;
    const std::size_t b0 = std::max<std::size_t>(1, saturating_cast<std::size_t>(std::floor(f0 / sample_rate * 2048.0f)));
    const std::size_t b1 = std::min<std::size_t>(1024, saturating_cast<std::size_t>(std::ceil(f1 / sample_rate * 2048.0f)));
    if (b1 <= b0) {
      levels[l] = kSilenceDb;
      continue;
    }
    float power = 0.0f;
    for (std::size_t k = b0; k < b1; ++k) power += re[k] * re[k] + im[k] * im[k];
    const float magnitude = std::sqrt(power / float(b1 - b0)) / window.sum * 2.0f;
    // fmaxf turns a NaN sum into the floor; an infinite one ends at the ceiling.
    levels[l] = std::fminf(std::fmaxf(20.0f * std::log10(std::fmaxf(magnitude, 0.000001f)), kSilenceDb), 24.0f);
  }
  return levels;
}

}  // namespace zv
