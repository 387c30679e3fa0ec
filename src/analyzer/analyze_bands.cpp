#include "analyzer/analyze_bands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "base/saturating_cast.h"
#include "realtime/fft_stages.h"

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

// A block's spectrum comes from a complex transform of half its length: the even samples
// as the real part, the odd ones as the imaginary part, the two halves' spectra then
// separated and joined by one more butterfly per bin. The transform runs by decimation
// in frequency from tables built once, and its bit-reversed order is undone by a table
// only where the bins are read.
constexpr std::size_t kPacked = kHalfBlock;

struct Tables {
  fft_stages::StageTwiddles<float, kPacked> stages = fft_stages::make_stage_twiddles<float, kPacked>();
  // Where bin k of the packed transform ends up.
  std::array<std::uint16_t, kPacked> position{};
  // cos and sin of 2 pi k / block, which join the halves.
  std::array<float, kHalfBlock> join_cos{}, join_sin{};
};

Tables make_tables() noexcept {
  Tables t;
  for (std::size_t k = 0; k < kPacked; ++k) {
    std::size_t reversed = 0;
    for (std::size_t bit = 1, mirror = kPacked >> 1; bit < kPacked; bit <<= 1, mirror >>= 1) {
      if (k & bit) reversed |= mirror;
    }
    t.position[k] = std::uint16_t(reversed);
  }
  for (std::size_t k = 0; k < kHalfBlock; ++k) {
    const double angle = 2.0 * std::numbers::pi * double(k) / double(kAnalyzerBlock);
    t.join_cos[k] = float(std::cos(angle));
    t.join_sin[k] = float(std::sin(angle));
  }
  return t;
}

const Tables kTables = make_tables();

// The power of bins 0 to half the block less one of the windowed block.
#define ZV_ANALYZER_POWER_BODY                                                     \
  alignas(32) float re[kPacked], im[kPacked];                                      \
  for (std::size_t m = 0; m < kPacked; ++m) {                                      \
    re[m] = samples[2 * m] * window[2 * m];                                        \
    im[m] = samples[2 * m + 1] * window[2 * m + 1];                                \
  }                                                                                \
  fft_stages::forward(re, im, kTables.stages);                                     \
  power[0] = (re[0] + im[0]) * (re[0] + im[0]);                                    \
  for (std::size_t k = 1; k < kHalfBlock; ++k) {                                   \
    const std::size_t a = kTables.position[k], b = kTables.position[kPacked - k];  \
    /* The even samples' spectrum e and the odd ones' o at bin k, each doubled. */ \
    const float er = re[a] + re[b], ei = im[a] - im[b];                            \
    const float or_ = im[a] + im[b], oi = re[b] - re[a];                           \
    const float c = kTables.join_cos[k], s = kTables.join_sin[k];                  \
    const float xr = er + or_ * c + oi * s, xi = ei + oi * c - or_ * s;            \
    power[k] = 0.25f * (xr * xr + xi * xi);                                        \
  }

void power_portable(const float* __restrict samples, const float* __restrict window, float* __restrict power) noexcept {
  ZV_ANALYZER_POWER_BODY
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void power_avx2(const float* __restrict samples, const float* __restrict window,
                                                    float* __restrict power) noexcept {
  ZV_ANALYZER_POWER_BODY
}

bool has_avx2_fma() noexcept {
  static const bool answer = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return answer;
}
#endif

#undef ZV_ANALYZER_POWER_BODY

void windowed_power(const float* samples, const float* window, float* power) noexcept {
#if defined(__x86_64__)
  if (has_avx2_fma()) {
    power_avx2(samples, window, power);
    return;
  }
#endif
  power_portable(samples, window, power);
}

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
  std::array<float, kHalfBlock> power;
  windowed_power(block.data(), window.values.data(), power.data());
  BandLevels levels;
  for (std::size_t l = 0; l < kSpectrumBands; ++l) {
    const std::size_t b0 = bins.first[l];
    const std::size_t b1 = bins.end[l];
    if (b1 <= b0) {
      levels[l] = kSilenceDb;
      continue;
    }
    float sum = 0.0f;
    for (std::size_t k = b0; k < b1; ++k) sum += power[k];
    const float magnitude = std::sqrt(sum / float(b1 - b0)) / window.sum * 2.0f;
    // fmaxf turns a NaN sum into the floor; an infinite one ends at the ceiling.
    levels[l] =
        std::fminf(std::fmaxf(20.0f * std::log10(std::fmaxf(magnitude, kMagnitudeFloor)), kSilenceDb), kCeilingDb);
  }
  return levels;
}

}  // namespace zv
