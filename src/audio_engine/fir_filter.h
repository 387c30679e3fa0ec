#pragma once
// The equaliser's FIR filter, one set of taps for both channels. Each history is kept
// twice in a row so the newest 2048 samples always lie contiguously behind the write
// index and the sum runs as one vectorised dot product.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "eq_fir/min_phase_fir.h"

namespace zv {

// The taps the filter applies, in a block of their own so a new set can be designed on
// another thread and handed to the render thread whole.
struct FirKernel {
  alignas(64) std::array<float, kFirTaps> taps{};
};

// Which code sums the taps: the fastest the processor offers (AVX2 where present) or the
// portable one every x86-64 processor runs.
enum class FirSumPath { Fastest, Portable };

class FirFilter {
 public:
  explicit FirFilter(FirSumPath path = FirSumPath::Fastest);

  // Applies `kernel` from now on; it must outlive its use. Until the first call the filter
  // passes the signal unchanged.
  void use(const FirKernel& kernel) noexcept { kernel_ = &kernel; }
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

  const FirKernel* kernel_;
  std::vector<float> left_history_;
  std::vector<float> right_history_;
  std::size_t write_index_ = 0;
  DotFunction dot_;
};

}  // namespace zv
