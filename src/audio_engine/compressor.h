#pragma once
// Feed-forward compressor: a high-passed side chain on the rectified level, a peak/RMS detector
// blend, a soft-knee gain computer, attack/release smoothing of the gain and a smoothed
// automatic makeup.

#include <cstdint>

namespace zv {

struct Compressor {
  // Coefficients, set by each rebuild.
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
  // Running state, kept across rebuilds.
  float gain = 1.0f;
  float sidechain_previous_input = 0.0f;
  float sidechain_previous_output = 0.0f;
  float rms = 0.0f;
  float makeup = 1.0f;

  // Compresses one frame in place.
  void process(float& left, float& right) noexcept;

  // The gain reduction in dB after the latest frame (0 before the first); read once per
  // render block, so it is worked out only when asked.
  float gain_reduction_db() const noexcept;
};

// The static curve: dB of gain reduction for a detector level `over_db` above the
// threshold.
float compressor_reduction_db(float over_db, float ratio, float knee_db) noexcept;

}  // namespace zv
