/*
 * Turns each frame's peak level into an open or closed decision and glides the gain towards the
 * matching target, one step per frame.
 */
#include "audio_engine/noise_gate.h"

#include <cmath>

#include "audio_engine/smoothing.h"

namespace zv {

void NoiseGate::set_range(float db) noexcept {
  range_db = db;
  closed_gain = std::pow(10.0f, -range_db / 20.0f);
}

float NoiseGate::process(float left, float right) noexcept {
  const float level_db = 20.0f * std::log10(frame_level(left, right));
  float target;
  // The counter runs only while closed; the closing sample is the first of the hold.
  auto closed_target = [&] {
    // With hold_samples at 3, the targets from the closing frame on are 1, 1, closed_gain; 0 and 1
    // both attenuate at once.
    if (hold_counter == 0) return closed_gain;
    --hold_counter;
    return hold_counter > 0 ? 1.0f : closed_gain;
  };
  if (open) {
    if (level_db < threshold_db - 2.0f) {
      open = false;
      target = closed_target();
    } else {
      hold_counter = hold_samples;
      target = 1.0f;
    }
  } else if (level_db > threshold_db) {
    open = true;
    hold_counter = hold_samples;
    target = 1.0f;
  } else {
    target = closed_target();
  }
  // A rising gain takes the attack step, a falling one the release step.
  gain += (target - gain) * (target > gain ? attack_coef : release_coef);
  return gain;
}

}  // namespace zv
