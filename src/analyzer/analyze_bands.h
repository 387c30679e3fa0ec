#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "analyzer/spectrum_bands.h"

namespace zv {

inline constexpr std::size_t kAnalyzerBlock = 2048;

// The Hann window of a block (divisor 2047) and its sum, which scales a full-scale sine
// to 0 dB.
struct AnalyzerWindow {
  std::array<float, kAnalyzerBlock> values;
  float sum;
};

AnalyzerWindow make_analyzer_window() noexcept;

// The bins of each band at one sample rate: from `first` up to, not including, `end`.
struct BandBins {
  std::array<std::size_t, kSpectrumBands> first;
  std::array<std::size_t, kSpectrumBands> end;
};

BandBins make_band_bins(float sample_rate) noexcept;

// The 256 band levels in dB (-120 to 24) of one block of samples.
BandLevels analyze_bands(std::span<const float, kAnalyzerBlock> block, const AnalyzerWindow& window,
                         float sample_rate) noexcept;
// The same with the bins worked out once for the analyser's rate.
BandLevels analyze_bands(std::span<const float, kAnalyzerBlock> block, const AnalyzerWindow& window,
                         const BandBins& bins) noexcept;

}  // namespace zv
