#pragma once
// Noise gate with 2 dB of hysteresis and a hold time: it opens strictly above the
// threshold, closes strictly below threshold - 2 dB, and keeps the signal for the hold
// time after closing before it attenuates by the range.

#include <cstdint>

namespace zv {

struct NoiseGate {
  // Coefficients, set by each rebuild.
  float threshold_db = 0.0f;
  float range_db = 0.0f;
  // 10^(-range / 20), the closed target; set_range keeps the two together.
  float closed_gain = 1.0f;
  float attack_coef = 1.0f;
  float release_coef = 1.0f;
  std::uint64_t hold_samples = 0;
  // Running state, kept across rebuilds.
  std::uint64_t hold_counter = 0;
  float gain = 1.0f;
  bool open = true;

  void set_range(float db) noexcept;

  // Answers the gain to apply to this frame.
  float process(float left, float right) noexcept;
};

}  // namespace zv
