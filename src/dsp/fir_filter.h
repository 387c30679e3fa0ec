#pragma once
// The equaliser's FIR filter, one set of 2048 taps for both channels, applied without
// added latency by uniformly partitioned convolution: the last 1920 taps as 15 partitions
// of 128 taps whose products with the past input are formed in the frequency domain once
// per 128 frames; the first 128 taps, which meet the frames just taken in, either in the
// frequency domain too, over the frames of the block so far with the rest of the block
// taken as silence (the outputs up to the last frame taken in do not depend on what
// follows), or, for a few frames, as a direct sum for each frame (formed for eight frames
// at once). Left and right travel together as the real and imaginary part of one complex
// signal (the taps are real, so the two never mix). The direct form of the whole filter
// is kept as the reference.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "eq_fir/eq_point.h"
#include "eq_fir/min_phase_fir.h"

namespace zv {

inline constexpr std::size_t kFirHeadTaps = 128;
inline constexpr std::size_t kFirPartitionFft = 2 * kFirHeadTaps;
inline constexpr std::size_t kFirTailPartitions = (kFirTaps - kFirHeadTaps) / kFirHeadTaps;
// A stretch of at least this many frames within one block has its first taps applied in
// the frequency domain: two transforms cost about what the direct sums of this many
// frames do.
inline constexpr std::size_t kFirSpectralHeadFrames = 32;
static_assert(kFirHeadTaps * (kFirTailPartitions + 1) == kFirTaps);

// A change of taps while the filter plays is heard as a cross-fade of the old and the new
// filter's outputs over this many frames (about 21 ms at 48 kHz): long enough that a
// change of the bass under a steady 90 Hz tone bends it no more sharply than the tone
// itself does; a fade of 128 frames bends it twice as sharply.
inline constexpr std::size_t kFirFadeFrames = 8 * kFirHeadTaps;
// The weight of the new output in frame j (0 ... kFirFadeFrames - 1) of a cross-fade: a
// raised cosine, rising from near 0 to near 1, the old output weighing 1 minus it.
float fir_fade_weight(std::size_t j) noexcept;
// The same weights as a table, for loops over a stretch of frames.
const std::array<float, kFirFadeFrames>& fir_fade_weights() noexcept;

// The taps the filter applies with the spectra of their tail partitions, in a block of
// their own so a new set can be designed and transformed on another thread and handed to
// the render thread whole.
struct FirKernel {
  // Stored in single precision, as the filter transforms and sums in single precision
  // (transformed here in double, so they carry no error of their own beyond the rounding).
  using Spectrum = std::array<float, kFirPartitionFft>;
  alignas(64) std::array<float, kFirTaps> taps{};
  // The first 128 taps padded with zeros to 256, transformed and divided by 256 (the
  // filter's inverse transform does not divide), bins in bit-reversed order.
  alignas(64) Spectrum head_re{}, head_im{};
  // Partition p holds taps[128 (p + 1) ...] padded with zeros to 256, transformed and
  // divided by 256 likewise, its bins in bit-reversed order.
  alignas(64) std::array<Spectrum, kFirTailPartitions> tail_re{};
  alignas(64) std::array<Spectrum, kFirTailPartitions> tail_im{};
};

// Transforms the tail partitions of `kernel.taps`.
void prepare_fir_kernel(FirKernel& kernel) noexcept;

// Designs the taps for `points` (Part of the FIR design) and prepares them.
void design_fir_kernel(std::span<const EqPoint> points, float fs, FirDesignWork& work, FirKernel& kernel) noexcept;

// Which code sums the taps: the fastest the processor offers (AVX2 with FMA where
// present) or the portable one every x86-64 processor runs.
enum class FirSumPath { fastest, portable };

class FirFilter {
 public:
  explicit FirFilter(FirSumPath path = FirSumPath::fastest);

  // Applies `kernel` from now on, from the current frame, over the whole past signal; it
  // must outlive its use. Until the first call the filter passes the signal unchanged.
  void use(const FirKernel& kernel) noexcept;
  // Applies `kernel` from now on through a cross-fade of kFirFadeFrames frames from the
  // current taps' output to its output, both over the whole past signal. The current
  // kernel must stay intact until fading() is false: hold_current() makes it the filter's
  // own. Called during a fade, the new one starts from the taps the current one fades to.
  void cross_fade_to(const FirKernel& kernel) noexcept;
  // Copies the current taps into the filter's own kernel and applies that copy, so the
  // one it came from may be handed back to its writer. Not during a fade.
  void hold_current() noexcept;
  bool fading() const noexcept { return fade_from_ != nullptr; }
  // Silences the histories and ends a fade; the taps stay.
  void clear_history() noexcept;

  // Takes one frame in and answers the filtered frame; taps[0] weighs the newest sample.
  void process(float& left, float& right) noexcept { process_block(&left, &right, 1); }
  // Filters n frames in place, each as process() would.
  void process_block(float* left, float* right, std::size_t n) noexcept;

  // Takes frames into the history only, while the equaliser is switched off, so
  // switching it on again starts from the recent signal instead of a stale one.
  void feed(float left, float right) noexcept { feed_block(&left, &right, 1); }
  void feed_block(const float* left, const float* right, std::size_t n) noexcept;

 private:
  using HeadFunction = void (*)(const float* taps, const float* left_line, const float* right_line, std::size_t from,
                                std::size_t n, float* out_left, float* out_right) noexcept;
  using MacFunction = void (*)(const float* h_re, const float* h_im, const float* x_re, const float* x_im,
                               float* acc_re, float* acc_im, std::size_t n) noexcept;
  using TransformFunction = void (*)(float* re, float* im) noexcept;
  using Spectrum = FirKernel::Spectrum;
  using Work = std::array<float, kFirPartitionFft>;
  // The previous block's input, then the current block's, and room for the head sum's
  // last group of eight outputs to read past the block's end.
  using Line = std::array<float, kFirPartitionFft + 8>;

  void finish_block(bool with_tail, bool spectrum_formed) noexcept;
  void catch_up_spectra() noexcept;
  // The tail partitions' products with the past blocks' spectra, summed.
  void form_products(const FirKernel& kernel, float* acc_re, float* acc_im) noexcept;
  // The tail's share of the current block's frames, for the current kernel or another.
  void ensure_tail() noexcept;
  void compute_tail(const FirKernel& kernel, float* out_left, float* out_right) noexcept;
  // Filters the `len` frames just taken in, from block position `position_`, in the
  // frequency domain, and leaves the block's spectrum in spectrum_re_/spectrum_im_.
  void filter_in_spectrum(float* left, float* right, std::size_t len) noexcept;

  const FirKernel* kernel_;
  alignas(32) Line left_line_{};
  alignas(32) Line right_line_{};
  std::size_t position_ = 0;  // frames of the current block taken in
  // Spectra of the latest blocks, newest at `newest_`, older ones before it (cyclic).
  std::vector<Spectrum> history_re_, history_im_;
  std::size_t newest_ = 0;
  // The latest blocks' input as it came, block b in slot b mod 16, so that the spectra of
  // blocks only fed (whose transform waits until the filter is heard again) can be formed
  // later; `pending_` of the latest spectra are owed.
  using Block = std::array<float, kFirHeadTaps>;
  static constexpr std::size_t kKeptBlocks = kFirTailPartitions + 1;
  std::vector<Block> kept_left_, kept_right_;
  std::uint64_t blocks_ = 0;
  std::size_t pending_ = 0;
  alignas(32) Work sum_re_{}, sum_im_{}, spectrum_re_{}, spectrum_im_{};
  // The tail's products summed over the partitions, before their inverse transform, for
  // the current kernel and block once `products_ready_`.
  alignas(32) Spectrum products_re_{}, products_im_{};
  bool products_ready_ = true;
  // The tail's share of each output frame of the current block, once `tail_ready_`.
  std::array<float, kFirHeadTaps> tail_left_{}, tail_right_{};
  bool tail_ready_ = true;
  // The kernel a cross-fade comes from, how far the fade is, and that kernel's share of
  // the tail in the current block.
  const FirKernel* fade_from_ = nullptr;
  std::size_t fade_frame_ = 0;
  std::array<float, kFirHeadTaps> fade_tail_left_{}, fade_tail_right_{};
  bool fade_tail_stale_ = false;
  std::unique_ptr<FirKernel> held_;
  // The head's sums of one stretch of frames, for the new and the old taps.
  alignas(32) std::array<float, kFirHeadTaps + 8> head_left_{}, head_right_{}, old_left_{}, old_right_{};
  HeadFunction head_;
  MacFunction mac_;
  TransformFunction forward_;
  TransformFunction inverse_;
};

// The filter as one direct sum of all 2048 taps per frame: the reference the partitioned
// form is measured against.
class DirectFormFir {
 public:
  explicit DirectFormFir(FirSumPath path = FirSumPath::fastest);
  void use(const FirKernel& kernel) noexcept { kernel_ = &kernel; }
  void process(float& left, float& right) noexcept;

 private:
  const FirKernel* kernel_;
  std::vector<float> left_history_;
  std::vector<float> right_history_;
  std::size_t write_index_ = 0;
  void (*dot_)(const float*, const float*, const float*, std::size_t, float&, float&) noexcept;
};

}  // namespace zv
