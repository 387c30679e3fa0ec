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

// The 256 band levels in dB (-120 to 24) of one block of samples.
BandLevels analyze_bands(std::span<const float, kAnalyzerBlock> block, const AnalyzerWindow& window,
                         float sample_rate) noexcept;

}  // namespace zv
