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

template <class T, std::size_t L>
struct Lanes {
  typedef T type __attribute__((vector_size(L * sizeof(T))));
};
template <class T, std::size_t L = 4>
using Vec = typename Lanes<T, L>::type;

template <class T, std::size_t L = 4>
__attribute__((always_inline)) inline Vec<T, L> load(const T* p) noexcept {
  Vec<T, L> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T, std::size_t L>
__attribute__((always_inline)) inline void store(T* p, Vec<T, L> v) noexcept {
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

// One decimation-in-frequency stage between the halves a and b of a span, L butterflies
// at a time where the halves are that long, four at a time where they are shorter but at
// least four: the compiler leaves such loops scalar at the program's optimisation level.
template <class T, std::size_t L>
__attribute__((always_inline)) inline void dif_lanes(T* __restrict ar, T* __restrict ai, T* __restrict br,
                                                     T* __restrict bi, const T* __restrict c, const T* __restrict s,
                                                     std::size_t half) noexcept {
  for (std::size_t k = 0; k < half; k += L) {
    const Vec<T, L> ur = load<T, L>(ar + k), ui = load<T, L>(ai + k), vr = load<T, L>(br + k), vi = load<T, L>(bi + k);
    const Vec<T, L> cw = load<T, L>(c + k), sw = load<T, L>(s + k);
    store<T, L>(ar + k, ur + vr);
    store<T, L>(ai + k, ui + vi);
    const Vec<T, L> dr = ur - vr, di = ui - vi;
    store<T, L>(br + k, dr * cw + di * sw);
    store<T, L>(bi + k, di * cw - dr * sw);
  }
}

template <class T, std::size_t L = 4>
__attribute__((always_inline)) inline void dif_stage(T* __restrict ar, T* __restrict ai, T* __restrict br,
                                                     T* __restrict bi, const T* __restrict c, const T* __restrict s,
                                                     std::size_t half) noexcept {
  if (half >= L) return dif_lanes<T, L>(ar, ai, br, bi, c, s, half);
  if (half >= 4) return dif_lanes<T, 4>(ar, ai, br, bi, c, s, half);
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
template <class T, std::size_t L>
__attribute__((always_inline)) inline void dit_lanes(T* __restrict ar, T* __restrict ai, T* __restrict br,
                                                     T* __restrict bi, const T* __restrict c, const T* __restrict s,
                                                     std::size_t half) noexcept {
  for (std::size_t k = 0; k < half; k += L) {
    const Vec<T, L> xr = load<T, L>(br + k), xi = load<T, L>(bi + k), cw = load<T, L>(c + k), sw = load<T, L>(s + k);
    const Vec<T, L> tr = xr * cw - xi * sw, ti = xr * sw + xi * cw;
    const Vec<T, L> ur = load<T, L>(ar + k), ui = load<T, L>(ai + k);
    store<T, L>(br + k, ur - tr);
    store<T, L>(bi + k, ui - ti);
    store<T, L>(ar + k, ur + tr);
    store<T, L>(ai + k, ui + ti);
  }
}

template <class T, std::size_t L = 4>
__attribute__((always_inline)) inline void dit_stage(T* __restrict ar, T* __restrict ai, T* __restrict br,
                                                     T* __restrict bi, const T* __restrict c, const T* __restrict s,
                                                     std::size_t half) noexcept {
  if (half >= L) return dit_lanes<T, L>(ar, ai, br, bi, c, s, half);
  if (half >= 4) return dit_lanes<T, 4>(ar, ai, br, bi, c, s, half);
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

// Eight transforms of four points side by side: the 32 values from p as eight groups of
// four, lane g of e[j] holding point j of group g, and back.
template <class T>
__attribute__((always_inline)) inline void to_groups(const T* p, Vec<T, 8> (&e)[4]) noexcept {
  const Vec<T, 8> v0 = load<T, 8>(p), v1 = load<T, 8>(p + 8), v2 = load<T, 8>(p + 16), v3 = load<T, 8>(p + 24);
  const Vec<T, 8> t0 = __builtin_shufflevector(v0, v1, 0, 4, 8, 12, 1, 5, 9, 13);
  const Vec<T, 8> t1 = __builtin_shufflevector(v0, v1, 2, 6, 10, 14, 3, 7, 11, 15);
  const Vec<T, 8> t2 = __builtin_shufflevector(v2, v3, 0, 4, 8, 12, 1, 5, 9, 13);
  const Vec<T, 8> t3 = __builtin_shufflevector(v2, v3, 2, 6, 10, 14, 3, 7, 11, 15);
  e[0] = __builtin_shufflevector(t0, t2, 0, 1, 2, 3, 8, 9, 10, 11);
  e[1] = __builtin_shufflevector(t0, t2, 4, 5, 6, 7, 12, 13, 14, 15);
  e[2] = __builtin_shufflevector(t1, t3, 0, 1, 2, 3, 8, 9, 10, 11);
  e[3] = __builtin_shufflevector(t1, t3, 4, 5, 6, 7, 12, 13, 14, 15);
}

template <class T>
__attribute__((always_inline)) inline void from_groups(const Vec<T, 8> (&e)[4], T* p) noexcept {
  const Vec<T, 8> t0 = __builtin_shufflevector(e[0], e[1], 0, 1, 2, 3, 8, 9, 10, 11);
  const Vec<T, 8> t2 = __builtin_shufflevector(e[0], e[1], 4, 5, 6, 7, 12, 13, 14, 15);
  const Vec<T, 8> t1 = __builtin_shufflevector(e[2], e[3], 0, 1, 2, 3, 8, 9, 10, 11);
  const Vec<T, 8> t3 = __builtin_shufflevector(e[2], e[3], 4, 5, 6, 7, 12, 13, 14, 15);
  store<T, 8>(p, __builtin_shufflevector(t0, t1, 0, 4, 8, 12, 1, 5, 9, 13));
  store<T, 8>(p + 8, __builtin_shufflevector(t0, t1, 2, 6, 10, 14, 3, 7, 11, 15));
  store<T, 8>(p + 16, __builtin_shufflevector(t2, t3, 0, 4, 8, 12, 1, 5, 9, 13));
  store<T, 8>(p + 24, __builtin_shufflevector(t2, t3, 2, 6, 10, 14, 3, 7, 11, 15));
}

// The butterflies of the two stages with halves of 2 and 1 on groups of four, the same
// arithmetic as dif_stage's and dit_stage's scalar loops, eight groups at a time.
template <class T>
__attribute__((always_inline)) inline void dif_pair(Vec<T, 8>& ar, Vec<T, 8>& ai, Vec<T, 8>& br, Vec<T, 8>& bi, T c,
                                                    T s) noexcept {
  const Vec<T, 8> ur = ar, ui = ai, vr = br, vi = bi;
  ar = ur + vr;
  ai = ui + vi;
  const Vec<T, 8> dr = ur - vr, di = ui - vi;
  br = dr * c + di * s;
  bi = di * c - dr * s;
}

template <class T>
__attribute__((always_inline)) inline void dit_pair(Vec<T, 8>& ar, Vec<T, 8>& ai, Vec<T, 8>& br, Vec<T, 8>& bi, T c,
                                                    T s) noexcept {
  const Vec<T, 8> tr = br * c - bi * s, ti = br * s + bi * c;
  const Vec<T, 8> ur = ar, ui = ai;
  br = ur - tr;
  bi = ui - ti;
  ar = ur + tr;
  ai = ui + ti;
}

template <class T, std::size_t N>
__attribute__((always_inline)) inline void dif_last_two(T* re, T* im, const StageTwiddles<T, N>& tw) noexcept {
  for (std::size_t at = 0; at < N; at += 32) {
    Vec<T, 8> r[4], i[4];
    to_groups(re + at, r);
    to_groups(im + at, i);
    dif_pair(r[0], i[0], r[2], i[2], tw.cos[1], tw.sin[1]);
    dif_pair(r[1], i[1], r[3], i[3], tw.cos[2], tw.sin[2]);
    dif_pair(r[0], i[0], r[1], i[1], tw.cos[0], tw.sin[0]);
    dif_pair(r[2], i[2], r[3], i[3], tw.cos[0], tw.sin[0]);
    from_groups(r, re + at);
    from_groups(i, im + at);
  }
}

template <class T, std::size_t N>
__attribute__((always_inline)) inline void dit_first_two(T* re, T* im, const StageTwiddles<T, N>& tw) noexcept {
  for (std::size_t at = 0; at < N; at += 32) {
    Vec<T, 8> r[4], i[4];
    to_groups(re + at, r);
    to_groups(im + at, i);
    dit_pair(r[0], i[0], r[1], i[1], tw.cos[0], tw.sin[0]);
    dit_pair(r[2], i[2], r[3], i[3], tw.cos[0], tw.sin[0]);
    dit_pair(r[0], i[0], r[2], i[2], tw.cos[1], tw.sin[1]);
    dit_pair(r[1], i[1], r[3], i[3], tw.cos[2], tw.sin[2]);
    from_groups(r, re + at);
    from_groups(i, im + at);
  }
}

// With eight lanes the stages of halves 2 and 1 run on groups of four side by side.
template <std::size_t N, std::size_t L>
inline constexpr bool kGroupsOfFour = L == 8 && N >= 32 && N % 32 == 0;

// Forward: natural order in, bit-reversed out, unscaled.
template <class T, std::size_t N, std::size_t L = 4>
__attribute__((always_inline)) inline void forward(T* re, T* im, const StageTwiddles<T, N>& tw) noexcept {
  constexpr std::size_t last = kGroupsOfFour<N, L> ? 8 : 2;
  for (std::size_t len = N; len >= last; len >>= 1) {
    const std::size_t half = len / 2;
    for (std::size_t block = 0; block < N; block += len) {
      dif_stage<T, L>(re + block, im + block, re + block + half, im + block + half, tw.cos.data() + half - 1,
                      tw.sin.data() + half - 1, half);
    }
  }
  if constexpr (kGroupsOfFour<N, L>) dif_last_two(re, im, tw);
}

// Inverse: bit-reversed order in, natural out, unscaled (N times the input).
template <class T, std::size_t N, std::size_t L = 4>
__attribute__((always_inline)) inline void inverse_unscaled(T* re, T* im, const StageTwiddles<T, N>& tw) noexcept {
  if constexpr (kGroupsOfFour<N, L>) dit_first_two(re, im, tw);
  for (std::size_t len = kGroupsOfFour<N, L> ? 8 : 2; len <= N; len <<= 1) {
    const std::size_t half = len / 2;
    for (std::size_t block = 0; block < N; block += len) {
      dit_stage<T, L>(re + block, im + block, re + block + half, im + block + half, tw.cos.data() + half - 1,
                      tw.sin.data() + half - 1, half);
    }
  }
}

}  // namespace zv::fft_stages
