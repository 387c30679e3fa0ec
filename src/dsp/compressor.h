#pragma once
// Feed-forward compressor: a high-passed side chain on the rectified level, a peak/RMS detector
// blend, a soft-knee gain computer, attack/release smoothing of the gain and a smoothed
// automatic makeup.

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/engine_params.h"

namespace zv {

// The frames the compressor works on at once; a longer stretch is taken in such pieces.
inline constexpr std::size_t kCompressorChunk = 128;

struct Compressor {
  // The render stream's rate and what depends on it alone; called once, before set().
  void prepare(float rate) noexcept;
  // Takes the compressor's settings over: the coefficients and what every frame would
  // repeat from them. The running state is kept, so a change is heard without a click.
  void set(const ScalarParams& p) noexcept;
  // Back to the running state of a compressor that has heard nothing.
  void reset() noexcept;

  // Coefficients, from prepare() and set().
  float sample_rate = 48000.0f;
  float threshold_db = 0.0f;
  float ratio = 1.0f;
  float knee_db = 0.0f;
  float attack_coef = 1.0f;
  float release_coef = 1.0f;
  float mix = 1.0f;
  float wet_gain = 1.0f;
  float sidechain_hz = 0.0f;
  float sidechain_coef = 0.0f;
  float detector_mix = 0.0f;
  float rms_coef = 1.0f;
  float auto_gain = 0.0f;
  float makeup_coef = 1.0f;
  // Running state, kept across rebuilds. The detector's recursion runs on the square of
  // the RMS; `rms` is its root after the latest frame.
  float gain = 1.0f;
  float sidechain_previous_input = 0.0f;
  float sidechain_previous_output = 0.0f;
  float rms = 0.0f;
  float rms_square = 0.0f;
  float makeup = 1.0f;

  // Compresses one frame in place.
  void process(float& left, float& right) noexcept { process_block(&left, &right, 1); }
  // Compresses n frames in place, as frame after frame through process() would.
  void process_block(float* left, float* right, std::size_t n) noexcept;

  // The gain reduction in dB after the latest frame (0 before the first); read once per
  // render block, so it is worked out only when asked.
  float gain_reduction_db() const noexcept;

  // Derived by set().
  struct Derived {
    float slope = 0.0f;          // 1 - 1 / ratio, or 0 when the ratio does not compress
    float half_knee = 0.0f;      // knee / 2
    float knee_scale = 0.0f;     // slope / (2 knee), 0 without a knee
    float dry = 0.0f;            // 1 - mix
    float wet = 1.0f;            // wet gain x mix
    float rms_keep = 0.0f;       // 1 - RMS coefficient
    float detector_keep = 1.0f;  // 1 - detector mix
  } derived;

  // Work space of one piece: the detector level, then the target gain, per frame.
  struct Work {
    alignas(32) std::array<float, kCompressorChunk> level{};
  } work;
};

// The static curve: dB of gain reduction for a detector level `over_db` above the
// threshold.
float compressor_reduction_db(float over_db, float ratio, float knee_db) noexcept;

}  // namespace zv
