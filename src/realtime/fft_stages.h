#pragma once
// The stages of a radix-2 transform in place over split real and imaginary arrays, with
// the twiddles of every stage in one table, so the butterflies of a stage run over
// contiguous memory. The forward transform by decimation in frequency leaves its
// spectrum in bit-reversed order and the inverse one by decimation in time takes it in
// that order, so a convolution between them never permutes. Everything here is inlined
// into its caller: a caller built for several targets gets each target's vector code.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

namespace zv::fft_stages {

template <class T>
struct Lanes4 {
  typedef T type __attribute__((vector_size(4 * sizeof(T))));
};
template <class T>
using Vec4 = typename Lanes4<T>::type;

template <class T>
__attribute__((always_inline)) inline Vec4<T> load(const T* p) noexcept {
  Vec4<T> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
__attribute__((always_inline)) inline void store(T* p, Vec4<T> v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

// The stage whose halves are `half` long reads cos and sin of pi k / half at offset
// half - 1; a transform of length N needs N - 1 of each.
template <class T, std::size_t N>
struct StageTwiddles {
  std::array<T, N> cos{}, sin{};
};

template <class T, std::size_t N>
StageTwiddles<T, N> make_stage_twiddles() noexcept {
  StageTwiddles<T, N> t;
  for (std::size_t half = 1; half < N; half <<= 1) {
    for (std::size_t k = 0; k < half; ++k) {
      const double angle = std::numbers::pi * double(k) / double(half);
      t.cos[half - 1 + k] = T(std::cos(angle));
      t.sin[half - 1 + k] = T(std::sin(angle));
    }
  }
  return t;
}

// One decimation-in-frequency stage between the halves a and b of a span, four
// butterflies at a time where the halves are that long: the compiler leaves such loops
// scalar at the program's optimisation level.
template <class T>
__attribute__((always_inline)) inline void dif_stage(T* __restrict ar, T* __restrict ai, T* __restrict br,
                                                     T* __restrict bi, const T* __restrict c, const T* __restrict s,
                                                     std::size_t half) noexcept {
  if (half >= 4) {
    for (std::size_t k = 0; k < half; k += 4) {
      const Vec4<T> ur = load(ar + k), ui = load(ai + k), vr = load(br + k), vi = load(bi + k);
      const Vec4<T> cw = load(c + k), sw = load(s + k);
      store(ar + k, ur + vr);
      store(ai + k, ui + vi);
      const Vec4<T> dr = ur - vr, di = ui - vi;
      store(br + k, dr * cw + di * sw);
      store(bi + k, di * cw - dr * sw);
    }
    return;
  }
  for (std::size_t k = 0; k < half; ++k) {
    const T ur = ar[k], ui = ai[k], vr = br[k], vi = bi[k];
    ar[k] = ur + vr;
    ai[k] = ui + vi;
    const T dr = ur - vr, di = ui - vi;
    br[k] = dr * c[k] + di * s[k];
    bi[k] = di * c[k] - dr * s[k];
  }
}

// One decimation-in-time stage, the inverse's twiddles being those of the forward one.
template <class T>
__attribute__((always_inline)) inline void dit_stage(T* __restrict ar, T* __restrict ai, T* __restrict br,
                                                     T* __restrict bi, const T* __restrict c, const T* __restrict s,
                                                     std::size_t half) noexcept {
  if (half >= 4) {
    for (std::size_t k = 0; k < half; k += 4) {
      const Vec4<T> xr = load(br + k), xi = load(bi + k), cw = load(c + k), sw = load(s + k);
      const Vec4<T> tr = xr * cw - xi * sw, ti = xr * sw + xi * cw;
      const Vec4<T> ur = load(ar + k), ui = load(ai + k);
      store(br + k, ur - tr);
      store(bi + k, ui - ti);
      store(ar + k, ur + tr);
      store(ai + k, ui + ti);
    }
    return;
  }
  for (std::size_t k = 0; k < half; ++k) {
    const T tr = br[k] * c[k] - bi[k] * s[k];
    const T ti = br[k] * s[k] + bi[k] * c[k];
    const T ur = ar[k], ui = ai[k];
    br[k] = ur - tr;
    bi[k] = ui - ti;
    ar[k] = ur + tr;
    ai[k] = ui + ti;
  }
}

// Forward: natural order in, bit-reversed out, unscaled.
template <class T, std::size_t N>
__attribute__((always_inline)) inline void forward(T* re, T* im, const StageTwiddles<T, N>& tw) noexcept {
  for (std::size_t len = N; len >= 2; len >>= 1) {
    const std::size_t half = len / 2;
    for (std::size_t block = 0; block < N; block += len) {
      dif_stage(re + block, im + block, re + block + half, im + block + half, tw.cos.data() + half - 1,
                tw.sin.data() + half - 1, half);
    }
  }
}

// Inverse: bit-reversed order in, natural out, unscaled (N times the input).
template <class T, std::size_t N>
__attribute__((always_inline)) inline void inverse_unscaled(T* re, T* im, const StageTwiddles<T, N>& tw) noexcept {
  for (std::size_t len = 2; len <= N; len <<= 1) {
    const std::size_t half = len / 2;
    for (std::size_t block = 0; block < N; block += len) {
      dit_stage(re + block, im + block, re + block + half, im + block + half, tw.cos.data() + half - 1,
                tw.sin.data() + half - 1, half);
    }
  }
}

}  // namespace zv::fft_stages
