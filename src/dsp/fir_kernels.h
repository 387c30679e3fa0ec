#pragma once
// The FIR's inner loops, written once and compiled for two targets: the portable code
// every x86-64 processor runs (fir_filter.cpp) and AVX2 with FMA (fir_kernels_avx2.cpp,
// the one file compiled with those flags). Each file instantiates the kernels with a
// target type of its own, declared in its unnamed namespace, so every instantiation
// stays private to its file and the linker can never take a copy compiled for AVX2 for
// the portable one. What they call is inlined into them, but for the standard array's
// accessors in an unoptimised build, which only work out addresses.

#include <cstddef>

#include "dsp/fir_filter.h"
#include "dsp/lanes8.h"
#include "realtime/fft_stages.h"

namespace zv::fir_kernels {

// The kernels of one target.
struct Set {
  void (*dot)(const float* taps, const float* left, const float* right, std::size_t n, float& out_left,
              float& out_right) noexcept;
  void (*head)(const float* taps, const float* left_line, const float* right_line, std::size_t from, std::size_t n,
               float* out_left, float* out_right) noexcept;
  void (*mac)(const float* h_re, const float* h_im, const float* x_re, const float* x_im, float* acc_re, float* acc_im,
              std::size_t n) noexcept;
  void (*forward)(float* re, float* im) noexcept;
  void (*inverse)(float* re, float* im) noexcept;
};

// The portable kernels, and those for processors with AVX2 and FMA.
extern const Set kPortable;
#if defined(__x86_64__)
extern const Set kAvx2Fma;
#endif

// The partitions' transforms, of one fixed length, in single precision eight lanes at a
// time: the forward one leaves its spectrum in bit-reversed order and the inverse one
// takes it in that order, so neither ever permutes; the products between them are taken
// bin by bin, where the order does not matter. Their twiddles are made by fir_filter.cpp:
// the AVX2 file holds nothing made at start-up, which would run its instructions on every
// processor.
extern const fft_stages::StageTwiddles<float, kFirPartitionFft> kTwiddles;

__attribute__((always_inline)) inline float sum8(Lanes8 v) noexcept {
  return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

// The direct form's sums of n taps against each channel's past. Two accumulators per
// channel hide the latency of the additions; n is a multiple of 16.
template <class Target>
void dot(const float* taps, const float* left, const float* right, std::size_t n, float& out_left,
         float& out_right) noexcept {
  Lanes8 l0 = {}, l1 = {}, r0 = {}, r1 = {};
  for (std::size_t i = 0; i < n; i += 16) {
    const Lanes8 t0 = load8(taps + i), t1 = load8(taps + i + 8);
    l0 += t0 * load8(left + i);
    l1 += t1 * load8(left + i + 8);
    r0 += t0 * load8(right + i);
    r1 += t1 * load8(right + i + 8);
  }
  out_left = sum8(l0 + l1);
  out_right = sum8(r0 + r1);
}

// The head's sums for n frames from block position `from`, eight frames at a time: each
// lane sums the 128 taps against its own frame's past, in four interleaved partial sums
// (taps i, i + 4, ...), added pairwise at the end, each step the target's multiply-add.
// Each frame's sum is the same whatever group it is formed in. n is rounded up to whole
// groups; the extra lanes read the line's room behind the block and are not used.
template <class Target>
void head(const float* taps, const float* left_line, const float* right_line, std::size_t from, std::size_t n,
          float* out_left, float* out_right) noexcept {
  for (std::size_t k = 0; k < n; k += 8) {
    const float* l = left_line + kFirHeadTaps + from + k;
    const float* r = right_line + kFirHeadTaps + from + k;
    Lanes8 l0 = {}, l1 = {}, l2 = {}, l3 = {}, r0 = {}, r1 = {}, r2 = {}, r3 = {};
    for (std::size_t i = 0; i < kFirHeadTaps; i += 4) {
      const Lanes8 t0 = splat8(taps[i]), t1 = splat8(taps[i + 1]);
      const Lanes8 t2 = splat8(taps[i + 2]), t3 = splat8(taps[i + 3]);
      l0 = Target::mul_add(t0, load8(l - i), l0);
      r0 = Target::mul_add(t0, load8(r - i), r0);
      l1 = Target::mul_add(t1, load8(l - i - 1), l1);
      r1 = Target::mul_add(t1, load8(r - i - 1), r1);
      l2 = Target::mul_add(t2, load8(l - i - 2), l2);
      r2 = Target::mul_add(t2, load8(r - i - 2), r2);
      l3 = Target::mul_add(t3, load8(l - i - 3), l3);
      r3 = Target::mul_add(t3, load8(r - i - 3), r3);
    }
    store8(out_left + k, (l0 + l1) + (l2 + l3));
    store8(out_right + k, (r0 + r1) + (r2 + r3));
  }
}

// Complex multiply-accumulate of one partition's spectrum with one block's, in single
// precision, eight bins at a time in explicit vectors: the compiler's own vectoriser
// leaves this loop scalar at the optimisation level the program is built with. The sum
// of sixteen products per bin loses nothing audible (its error lies some 130 dB below
// the signal). n is a multiple of 8.
template <class Target>
void mac(const float* __restrict h_re, const float* __restrict h_im, const float* __restrict x_re,
         const float* __restrict x_im, float* __restrict acc_re, float* __restrict acc_im, std::size_t n) noexcept {
  for (std::size_t k = 0; k < n; k += 8) {
    const Lanes8 hr = load8(h_re + k), hi = load8(h_im + k);
    const Lanes8 xr = load8(x_re + k), xi = load8(x_im + k);
    store8(acc_re + k, load8(acc_re + k) + (hr * xr - hi * xi));
    store8(acc_im + k, load8(acc_im + k) + (hr * xi + hi * xr));
  }
}

template <class Target>
void forward(float* re, float* im) noexcept {
  fft_stages::forward<float, kFirPartitionFft, 8>(re, im, kTwiddles);
}

// Inverse: bit-reversed order in, natural out, not divided by the length: the kernels'
// spectra carry that factor (a power of two, so it costs them no precision).
template <class Target>
void inverse(float* re, float* im) noexcept {
  fft_stages::inverse_unscaled<float, kFirPartitionFft, 8>(re, im, kTwiddles);
}

// The kernels instantiated for `Target`.
template <class Target>
constexpr Set set_for() noexcept {
  return Set{dot<Target>, head<Target>, mac<Target>, forward<Target>, inverse<Target>};
}

}  // namespace zv::fir_kernels
