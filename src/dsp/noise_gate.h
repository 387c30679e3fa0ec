#pragma once
// Noise gate with 2 dB of hysteresis and a hold time: it opens strictly above the
// threshold, closes strictly below threshold - 2 dB, and keeps the signal for the hold
// time after closing before it attenuates by the range.

#include <cstddef>
#include <cstdint>

#include "dsp/engine_params.h"

namespace zv {

struct NoiseGate {
  // The render stream's rate; called once, before set().
  void prepare(float rate) noexcept { sample_rate = rate; }
  // Takes the gate's settings over; the running state is kept.
  void set(const ScalarParams& p) noexcept;
  // Back to the running state of a gate that has heard nothing: open, at unity gain.
  void reset() noexcept;

  // Coefficients, from prepare() and set(). set_threshold keeps the two levels with the
  // threshold: the decisions compare the linear level with them.
  float sample_rate = 48000.0f;
  float threshold_db = 0.0f;
  // The smallest level whose dB value is above the threshold, and the smallest that is
  // not below the threshold - 2 dB.
  float open_level = 1.0f;
  float close_level = 1.0f;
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

  void set_threshold(float db) noexcept;
  void set_range(float db) noexcept;

  // Answers the gain to apply to this frame.
  float process(float left, float right) noexcept;
  // Applies the gate to n frames in place.
  void process_block(float* left, float* right, std::size_t n) noexcept;
};

}  // namespace zv
