/*
 * Convolves a stereo signal with one kernel, frame by frame. process() stores the frame through
 * feed(), then runs the dot product chosen at construction over both histories from write_index_
 * on. feed() alone keeps the histories current without summing. The kernel is only borrowed: the
 * filter starts on a file-wide pass-through, and use() swaps the pointer without touching the
 * histories.
 */
#include "audio_engine/fir_filter.h"

#include <algorithm>
#include <cstring>

namespace zv {

namespace {

typedef float Lanes8 __attribute__((vector_size(32)));

// The history pointer moves by one float per frame, so it is often not 32-byte aligned; memcpy
// keeps the unaligned load well defined.
__attribute__((always_inline)) inline Lanes8 load8(const float* p) noexcept {
  Lanes8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((always_inline)) inline float sum8(Lanes8 v) noexcept {
  return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

// Two accumulators per channel hide the latency of the additions; n is a multiple of 16.
#define ZV_FIR_DOT_BODY                                              \
  Lanes8 l0 = {}, l1 = {}, r0 = {}, r1 = {};                          \
  for (std::size_t i = 0; i < n; i += 16) {                           \
    const Lanes8 t0 = load8(taps + i), t1 = load8(taps + i + 8);      \
    l0 += t0 * load8(left + i);                                       \
    l1 += t1 * load8(left + i + 8);                                   \
    r0 += t0 * load8(right + i);                                      \
    r1 += t1 * load8(right + i + 8);                                  \
  }                                                                   \
  out_left = sum8(l0 + l1);                                           \
  out_right = sum8(r0 + r1);

void dot_portable(const float* taps, const float* left, const float* right, std::size_t n, float& out_left,
                  float& out_right) noexcept {
  ZV_FIR_DOT_BODY
}

#if defined(__x86_64__)
// Only this function is built for AVX2, so the constructor must check the processor before
// choosing it.
__attribute__((target("avx2"))) void dot_avx2(const float* taps, const float* left, const float* right,
                                               std::size_t n, float& out_left, float& out_right) noexcept {
  ZV_FIR_DOT_BODY
}
#endif

#undef ZV_FIR_DOT_BODY

FirKernel unit_impulse() noexcept {
  FirKernel kernel;
  kernel.taps[0] = 1.0f;
  return kernel;
}

const FirKernel kPassThrough = unit_impulse();

}  // namespace

// The dot product steps by 16 with no remainder loop; another length would read past the taps.
static_assert(kFirTaps % 16 == 0);

FirFilter::FirFilter(FirSumPath path)
    : kernel_(&kPassThrough), left_history_(2 * kFirTaps, 0.0f), right_history_(2 * kFirTaps, 0.0f), dot_(dot_portable) {
#if defined(__x86_64__)
  if (path == FirSumPath::Fastest && __builtin_cpu_supports("avx2")) dot_ = dot_avx2;
#else
  (void)path;
#endif
}

void FirFilter::clear_history() noexcept {
  std::fill(left_history_.begin(), left_history_.end(), 0.0f);
  std::fill(right_history_.begin(), right_history_.end(), 0.0f);
  write_index_ = 0;
}

void FirFilter::feed(float left, float right) noexcept {
  // The index runs downwards so the newest sample sits first, under taps[0].
  write_index_ = write_index_ == 0 ? kFirTaps - 1 : write_index_ - 1;
  left_history_[write_index_] = left;
  // The second copy spares a wrap: with 4 taps and index 3, the sample lands in 3 and 7, and the
  // sum reads 3 to 6, where 4 to 6 mirror 0 to 2.
  left_history_[write_index_ + kFirTaps] = left;
  right_history_[write_index_] = right;
  right_history_[write_index_ + kFirTaps] = right;
}

void FirFilter::process(float& left, float& right) noexcept {
  feed(left, right);
  dot_(kernel_->taps.data(), left_history_.data() + write_index_, right_history_.data() + write_index_, kFirTaps, left, right);
}

}  // namespace zv
