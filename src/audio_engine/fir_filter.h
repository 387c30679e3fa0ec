#pragma once
// The equaliser's FIR filter, one set of taps for both channels. Each history is kept
// twice in a row so the newest 2048 samples always lie contiguously behind the write
// index and the sum runs as one vectorised dot product.

#include <cstddef>
#include <span>
#include <vector>

#include "eq_fir/min_phase_fir.h"

namespace zv {

// Which code sums the taps: the fastest the processor offers (AVX2 where present) or the
// portable one every x86-64 processor runs.
enum class FirSumPath { Fastest, Portable };

class FirFilter {
 public:
  explicit FirFilter(FirSumPath path = FirSumPath::Fastest);

  std::span<float, kFirTaps> taps() noexcept { return std::span<float, kFirTaps>(taps_.data(), kFirTaps); }
  // Silences both histories; the taps stay.
  void clear_history() noexcept;

  // Takes one frame in and answers the filtered frame; taps[0] weighs the newest sample.
  void process(float& left, float& right) noexcept;

  // Takes one frame into the history only, while the equaliser is switched off, so
  // switching it on again starts from the recent signal instead of a stale one.
  void feed(float left, float right) noexcept;

 private:
  using DotFunction = void (*)(const float* taps, const float* left, const float* right, std::size_t n,
                               float& out_left, float& out_right) noexcept;

  std::vector<float> taps_;
  std::vector<float> left_history_;
  std::vector<float> right_history_;
  std::size_t write_index_ = 0;
  DotFunction dot_;
};

}  // namespace zv
