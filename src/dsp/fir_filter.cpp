/*
 * Runs a stereo signal through a long FIR filter block by block, and holds a plain direct-sum form
 * beside it. Input goes into the second half of a two-block line; each stretch of output is a head
 * part, computed from that line, plus a tail part that depends only on finished blocks. When a
 * block fills up, its spectrum is filed in a ring, the line slides by one block and the cached
 * tail is marked out of date, to be formed again on demand. Blocks that are only fed keep their
 * raw input, and their spectra are made up before the next filtering. Changing kernels touches
 * pointers and these ready flags, not the signal history.
 */
#include "dsp/fir_filter.h"

#include <algorithm>
#include <cstring>

#include <cmath>
#include <numbers>

#include "dsp/fir_kernels.h"
#include "realtime/fft_stages.h"

namespace zv {

namespace fir_kernels {

const fft_stages::StageTwiddles<float, kFirPartitionFft> kTwiddles =
    fft_stages::make_stage_twiddles<float, kFirPartitionFft>();

namespace {

// The arithmetic that set_for builds the portable functions on: one multiply-add over eight lanes,
// forced inline because it sits in the innermost loops.
struct Portable {
  // The product and the sum each rounded.
  __attribute__((always_inline)) static Lanes8 mul_add(Lanes8 a, Lanes8 b, Lanes8 acc) noexcept { return acc + a * b; }
};

}  // namespace

// constinit has the set filled before any dynamic initialisation runs, so its function pointers
// can be read from other static constructors.
constinit const Set kPortable = set_for<Portable>();

}  // namespace fir_kernels

namespace {

// The kernels' spectra are made in double.
const auto kKernelTwiddles = fft_stages::make_stage_twiddles<double, kFirPartitionFft>();

// Falls back to the portable set unless the fastest path is asked for and the processor reports
// both AVX2 and FMA; one of the two is not enough. Off x86-64 the path makes no difference.
const fir_kernels::Set& kernels_for(FirSumPath path) noexcept {
#if defined(__x86_64__)
  if (path == FirSumPath::fastest && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    return fir_kernels::kAvx2Fma;
  }
#else
  (void)path;
#endif
  return fir_kernels::kPortable;
}

FirKernel unit_impulse() noexcept {
  FirKernel kernel;
  kernel.taps[0] = 1.0f;
  return kernel;
}

const FirKernel kPassThrough = unit_impulse();

const std::array<float, kFirFadeFrames> kFadeWeights = [] {
  std::array<float, kFirFadeFrames> w{};
  for (std::size_t j = 0; j < kFirFadeFrames; ++j) {
    // The half-frame offset makes the curve symmetric: w[j] + w[1023 - j] is 1 up to rounding. The
    // first weight is about 6e-7 rather than 0, and the last falls short of 1 by as much.
    w[j] = float(0.5 - 0.5 * std::cos(std::numbers::pi * (double(j) + 0.5) / double(kFirFadeFrames)));
  }
  return w;
}();

}  // namespace

// Frames past the fade's end weigh 1, so an index beyond the table is valid here, unlike with the
// table itself.
float fir_fade_weight(std::size_t j) noexcept { return j < kFirFadeFrames ? kFadeWeights[j] : 1.0f; }

const std::array<float, kFirFadeFrames>& fir_fade_weights() noexcept { return kFadeWeights; }

static_assert(kFirTaps % 16 == 0 && kFirHeadTaps % 16 == 0);

namespace {

// Taps [from, from + 128) padded with zeros, in the order the filter's own forward
// transform leaves the blocks' spectra in.
void transform_partition(const FirKernel& kernel, std::size_t from, FirKernel::Spectrum& out_re,
                         FirKernel::Spectrum& out_im) noexcept {
  // The upper half of re stays zero so that a 256-point circular convolution with two blocks of
  // input has 128 outputs free of wrap-around; im stays zero because the taps are real.
  std::array<double, kFirPartitionFft> re{}, im{};
  for (std::size_t r = 0; r < kFirHeadTaps; ++r) re[r] = kernel.taps[from + r];
  fft_stages::forward(re.data(), im.data(), kKernelTwiddles);
  constexpr double scale = 1.0 / double(kFirPartitionFft);
  for (std::size_t k = 0; k < kFirPartitionFft; ++k) {
    out_re[k] = float(re[k] * scale);
    out_im[k] = float(im[k] * scale);
  }
}

}  // namespace

// Fills the head spectrum as well as the tail ones. It has to run again after any change to the
// taps, since the tail and the spectral head read only the spectra. The last partition, p = 14,
// starts at tap 1920 and ends at tap 2047.
void prepare_fir_kernel(FirKernel& kernel) noexcept {
  transform_partition(kernel, 0, kernel.head_re, kernel.head_im);
  for (std::size_t p = 0; p < kFirTailPartitions; ++p) {
    transform_partition(kernel, kFirHeadTaps * (p + 1), kernel.tail_re[p], kernel.tail_im[p]);
  }
}

// Overwrites `kernel` in place, so it must not be one that a filter is applying. The taps come
// first, as the spectra are derived from them.
void design_fir_kernel(std::span<const EqPoint> points, float fs, FirDesignWork& work, FirKernel& kernel) noexcept {
  design_min_phase_fir(points, fs, work, std::span<float, kFirTaps>(kernel.taps));
  prepare_fir_kernel(kernel);
}

// Takes all the heap storage the filter needs, zero-filled, so that the first frames meet a silent
// past. The ready flags can therefore start true: a silent past has a tail of zeros.
FirFilter::FirFilter(FirSumPath path)
    : kernel_(&kPassThrough),
      history_re_(kFirTailPartitions, Spectrum{}),
      history_im_(kFirTailPartitions, Spectrum{}),
      kept_left_(kKeptBlocks, Block{}),
      kept_right_(kKeptBlocks, Block{}),
      held_(std::make_unique<FirKernel>()),
      head_(kernels_for(path).head),
      mac_(kernels_for(path).mac),
      forward_(kernels_for(path).forward),
      inverse_(kernels_for(path).inverse) {}

void FirFilter::use(const FirKernel& kernel) noexcept {
  kernel_ = &kernel;
  // The rest of the current block is owed the new tail over the same past input.
  products_ready_ = false;
  // The histories hold input, not output, so they serve any kernel; only what was computed with
  // the old taps is dropped.
  tail_ready_ = false;
}

void FirFilter::cross_fade_to(const FirKernel& kernel) noexcept {
  fade_from_ = kernel_;
  // Restarting at 0 during a running fade drops the older kernel at once; only two kernels are
  // ever mixed.
  fade_frame_ = 0;
  // The current tail, when it is up to date, is the old kernel's share of this block.
  fade_tail_stale_ = !tail_ready_;
  // The copy has to be taken before use() drops the tail. If the tail was not formed, as after a
  // stretch filtered in the spectrum, process_block computes the old kernel's share later.
  if (tail_ready_) {
    fade_tail_left_ = tail_left_;
    fade_tail_right_ = tail_right_;
  }
  use(kernel);
}

// Leaves the cached products and tail valid, because the taps are the same at a new address.
// During a fade the kernel being faded from may be held_ itself, and the copy would overwrite it.
void FirFilter::hold_current() noexcept {
  if (kernel_ == held_.get()) return;
  *held_ = *kernel_;
  kernel_ = held_.get();
}

void FirFilter::clear_history() noexcept {
  fade_from_ = nullptr;
  left_line_.fill(0.0f);
  right_line_.fill(0.0f);
  position_ = 0;
  for (Spectrum& s : history_re_) s.fill(0.0f);
  for (Spectrum& s : history_im_) s.fill(0.0f);
  newest_ = 0;
  for (Block& b : kept_left_) b.fill(0.0f);
  for (Block& b : kept_right_) b.fill(0.0f);
  blocks_ = 0;
  pending_ = 0;
  products_re_.fill(0.0f);
  products_im_.fill(0.0f);
  // Zero products are right for whichever kernel is current, as the past is now silence; nothing
  // needs forming until the first block is full.
  products_ready_ = true;
  tail_left_.fill(0.0f);
  tail_right_.fill(0.0f);
  tail_ready_ = true;
}

void FirFilter::form_products(const FirKernel& kernel, float* acc_re, float* acc_im) noexcept {
  std::fill_n(acc_re, kFirPartitionFft, 0.0f);
  std::fill_n(acc_im, kFirPartitionFft, 0.0f);
  // Partition p (taps 128 (p + 1) on) meets the block p blocks before the newest.
  for (std::size_t p = 0; p < kFirTailPartitions; ++p) {
    // Adding the ring's length before subtracting p keeps the unsigned value from wrapping: with
    // newest_ = 3 and p = 5 the slot is (3 + 15 - 5) % 15 = 13.
    const std::size_t slot = (newest_ + kFirTailPartitions - p) % kFirTailPartitions;
    mac_(kernel.tail_re[p].data(), kernel.tail_im[p].data(), history_re_[slot].data(), history_im_[slot].data(), acc_re,
         acc_im, kFirPartitionFft);
  }
}

void FirFilter::compute_tail(const FirKernel& kernel, float* out_left, float* out_right) noexcept {
  // The cached products belong to kernel_ alone, so the kernel a fade comes from has its own
  // formed, without touching the cache.
  if (&kernel == kernel_ && products_ready_) {
    std::copy(products_re_.begin(), products_re_.end(), sum_re_.begin());
    std::copy(products_im_.begin(), products_im_.end(), sum_im_.begin());
  } else {
    form_products(kernel, sum_re_.data(), sum_im_.data());
  }
  // One inverse transform serves both channels: the real part is the left tail, the imaginary part
  // the right.
  inverse_(sum_re_.data(), sum_im_.data());
  // Overlap-save: the second half is the circular convolution's linear part.
  std::copy_n(sum_re_.begin() + kFirHeadTaps, kFirHeadTaps, out_left);
  std::copy_n(sum_im_.begin() + kFirHeadTaps, kFirHeadTaps, out_right);
}

// Runs the inverse transform at most once per block and kernel. Stretches filtered in the spectrum
// bypass it, as they add the head to the products before transforming back.
void FirFilter::ensure_tail() noexcept {
  if (tail_ready_) return;
  compute_tail(*kernel_, tail_left_.data(), tail_right_.data());
  tail_ready_ = true;
}

void FirFilter::filter_in_spectrum(float* left, float* right, std::size_t len) noexcept {
  if (!products_ready_) {
    form_products(*kernel_, products_re_.data(), products_im_.data());
    products_ready_ = true;
  }
  // The previous block and the current one so far, silence after it.
  const std::size_t end = kFirHeadTaps + position_ + len;
  std::copy_n(left_line_.begin(), end, spectrum_re_.begin());
  std::copy_n(right_line_.begin(), end, spectrum_im_.begin());
  std::fill(spectrum_re_.begin() + std::ptrdiff_t(end), spectrum_re_.end(), 0.0f);
  std::fill(spectrum_im_.begin() + std::ptrdiff_t(end), spectrum_im_.end(), 0.0f);
  forward_(spectrum_re_.data(), spectrum_im_.data());
  // The head is summed into a copy, since a later stretch of the same block needs the tail's
  // products unchanged.
  std::copy(products_re_.begin(), products_re_.end(), sum_re_.begin());
  std::copy(products_im_.begin(), products_im_.end(), sum_im_.begin());
  mac_(kernel_->head_re.data(), kernel_->head_im.data(), spectrum_re_.data(), spectrum_im_.data(), sum_re_.data(),
       sum_im_.data(), kFirPartitionFft);
  inverse_(sum_re_.data(), sum_im_.data());
  std::copy_n(sum_re_.begin() + std::ptrdiff_t(kFirHeadTaps + position_), len, left);
  std::copy_n(sum_im_.begin() + std::ptrdiff_t(kFirHeadTaps + position_), len, right);
}

// Expects a full block in the line's second half. With `with_tail` set, no older spectra may be
// owed, which process_block ensures by catching up first. `spectrum_formed` promises that
// spectrum_re_ and spectrum_im_ already hold the transform of the whole line.
void FirFilter::finish_block(bool with_tail, bool spectrum_formed) noexcept {
  newest_ = (newest_ + 1) % kFirTailPartitions;
  // The raw input is kept for heard blocks too, because the first block fed after them is
  // transformed together with its predecessor.
  std::copy_n(left_line_.begin() + kFirHeadTaps, kFirHeadTaps, kept_left_[blocks_ % kKeptBlocks].begin());
  std::copy_n(right_line_.begin() + kFirHeadTaps, kFirHeadTaps, kept_right_[blocks_ % kKeptBlocks].begin());
  ++blocks_;
  if (with_tail) {
    // The previous and the current block, left as real and right as imaginary part.
    if (!spectrum_formed) {
      std::copy_n(left_line_.begin(), kFirPartitionFft, spectrum_re_.begin());
      std::copy_n(right_line_.begin(), kFirPartitionFft, spectrum_im_.begin());
      forward_(spectrum_re_.data(), spectrum_im_.data());
    }
    std::copy(spectrum_re_.begin(), spectrum_re_.end(), history_re_[newest_].begin());
    std::copy(spectrum_im_.begin(), spectrum_im_.end(), history_im_[newest_].begin());
  } else {
    // Only fed: nothing is heard of the filter, so the transform waits.
    pending_ = std::min(pending_ + 1, kFirTailPartitions);
  }
  std::copy_n(left_line_.begin() + kFirHeadTaps, kFirHeadTaps, left_line_.begin());
  std::copy_n(right_line_.begin() + kFirHeadTaps, kFirHeadTaps, right_line_.begin());
  position_ = 0;
  // The old kernel's tail was for the block just ended, so a fade running on has to form it anew.
  fade_tail_stale_ = true;
  // The next block's tail is formed when its first frames need it.
  products_ready_ = false;
  tail_ready_ = false;
}

void FirFilter::catch_up_spectra() noexcept {
  // Oldest first; block b pairs with the block before it as every spectrum does.
  for (std::size_t q = pending_; q-- > 0;) {
    // With 15 owed and blocks_ = 20, b runs from 5 to 19 and the first pairing needs block 4, so
    // 16 kept blocks just suffice. For b = 0 the predecessor is slot 15, still zero from the start
    // or from clear_history.
    const std::uint64_t b = blocks_ - 1 - q;
    const Block& previous_left = kept_left_[(b + kKeptBlocks - 1) % kKeptBlocks];
    const Block& previous_right = kept_right_[(b + kKeptBlocks - 1) % kKeptBlocks];
    const Block& left = kept_left_[b % kKeptBlocks];
    const Block& right = kept_right_[b % kKeptBlocks];
    for (std::size_t k = 0; k < kFirHeadTaps; ++k) {
      spectrum_re_[k] = previous_left[k];
      spectrum_im_[k] = previous_right[k];
      spectrum_re_[kFirHeadTaps + k] = left[k];
      spectrum_im_[kFirHeadTaps + k] = right[k];
    }
    forward_(spectrum_re_.data(), spectrum_im_.data());
    const std::size_t slot = (newest_ + kFirTailPartitions - q) % kFirTailPartitions;
    std::copy(spectrum_re_.begin(), spectrum_re_.end(), history_re_[slot].begin());
    std::copy(spectrum_im_.begin(), spectrum_im_.end(), history_im_[slot].begin());
  }
  pending_ = 0;
}

// Fills the same line at the same position as process_block, so the two can take turns in the
// middle of a block. No transform is run here.
void FirFilter::feed_block(const float* left, const float* right, std::size_t n) noexcept {
  // Nothing of the filter's output is heard, so there is nothing to fade.
  fade_from_ = nullptr;
  while (n > 0) {
    const std::size_t len = std::min(n, kFirHeadTaps - position_);
    std::copy_n(left, len, left_line_.begin() + kFirHeadTaps + position_);
    std::copy_n(right, len, right_line_.begin() + kFirHeadTaps + position_);
    left += len;
    right += len;
    n -= len;
    position_ += len;
    if (position_ == kFirHeadTaps) finish_block(false, false);
  }
}

void FirFilter::process_block(float* left, float* right, std::size_t n) noexcept {
  if (pending_ > 0) catch_up_spectra();
  while (n > 0) {
    // A stretch ends at the block's end and, during a fade, at the fade's end.
    std::size_t len = std::min(n, kFirHeadTaps - position_);
    // With 1000 frames of the fade done at the start of a block, a call for 128 frames is split
    // into 24 faded ones and 104 with the new taps alone.
    if (fade_from_ != nullptr) len = std::min(len, kFirFadeFrames - fade_frame_);
    // The input must be in the line before any output is written, because the filtering is in
    // place and both kernels' heads read it from there.
    std::copy_n(left, len, left_line_.begin() + kFirHeadTaps + position_);
    std::copy_n(right, len, right_line_.begin() + kFirHeadTaps + position_);
    bool spectrum_formed = false;
    // A fade takes the direct sums whatever the length, as it needs the outputs of two kernels.
    if (fade_from_ == nullptr && len >= kFirSpectralHeadFrames) {
      filter_in_spectrum(left, right, len);
      // Only a stretch reaching the block's end, such as 32 frames from position 96, had no
      // silence filled in, so only then can finish_block reuse its spectrum.
      spectrum_formed = position_ + len == kFirHeadTaps;
    } else {
      ensure_tail();
      head_(kernel_->taps.data(), left_line_.data(), right_line_.data(), position_, len, head_left_.data(),
            head_right_.data());
      for (std::size_t j = 0; j < len; ++j) {
        left[j] = head_left_[j] + tail_left_[position_ + j];
        right[j] = head_right_[j] + tail_right_[position_ + j];
      }
    }
    if (fade_from_ != nullptr) {
      if (fade_tail_stale_) {
        compute_tail(*fade_from_, fade_tail_left_.data(), fade_tail_right_.data());
        fade_tail_stale_ = false;
      }
      head_(fade_from_->taps.data(), left_line_.data(), right_line_.data(), position_, len, old_left_.data(),
            old_right_.data());
      for (std::size_t j = 0; j < len; ++j) {
        const float old_left = old_left_[j] + fade_tail_left_[position_ + j];
        const float old_right = old_right_[j] + fade_tail_right_[position_ + j];
        const float w = kFadeWeights[fade_frame_ + j];
        // left[j] already holds the new kernel's output, which is blended with the old one in
        // place.
        left[j] = old_left + (left[j] - old_left) * w;
        right[j] = old_right + (right[j] - old_right) * w;
      }
      fade_frame_ += len;
      if (fade_frame_ == kFirFadeFrames) fade_from_ = nullptr;
    }
    left += len;
    right += len;
    n -= len;
    position_ += len;
    if (position_ == kFirHeadTaps) finish_block(true, spectrum_formed);
  }
}

DirectFormFir::DirectFormFir(FirSumPath path)
    : kernel_(&kPassThrough),
      left_history_(2 * kFirTaps, 0.0f),
      right_history_(2 * kFirTaps, 0.0f),
      dot_(kernels_for(path).dot) {}

void DirectFormFir::process(float& left, float& right) noexcept {
  // The index runs downwards and each sample is stored twice, 2048 apart, so the 2048 entries from
  // write_index_ on read newest to oldest without wrapping. After a step from 0 to 2047 they are
  // entries 2047 to 4094, and entry 2048 mirrors slot 0, the frame before.
  write_index_ = write_index_ == 0 ? kFirTaps - 1 : write_index_ - 1;
  left_history_[write_index_] = left;
  left_history_[write_index_ + kFirTaps] = left;
  right_history_[write_index_] = right;
  right_history_[write_index_ + kFirTaps] = right;
  dot_(kernel_->taps.data(), left_history_.data() + write_index_, right_history_.data() + write_index_, kFirTaps, left,
       right);
}

}  // namespace zv
