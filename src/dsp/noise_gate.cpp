#include "dsp/noise_gate.h"

#include <cmath>

#include "dsp/smoothing.h"
#include "base/saturating_cast.h"

namespace zv {

namespace {

float level_db(float level) noexcept { return 20.0f * std::log10(level); }

// The smallest positive float whose level in dB passes `above`: a level compared with it
// decides as its dB value would, without a logarithm per frame.
template <class Above>
float first_level(float db, Above above) noexcept {
  float level = std::pow(10.0f, db / 20.0f);
  // The estimate is within a few units in the last place; the bounds only guard the loop.
  for (int i = 0; i < 256 && level > 0.0f && above(std::nextafter(level, 0.0f)); ++i) {
    level = std::nextafter(level, 0.0f);
  }
  for (int i = 0; i < 256 && !above(level); ++i) level = std::nextafter(level, INFINITY);
  return level;
}

}  // namespace

void NoiseGate::set(const ScalarParams& p) noexcept {
  set_threshold(p.gateThresholdDb);
  set_range(p.gateRangeDb);
  attack_coef = smoothing_coef(p.gateAttackMs, sample_rate);
  release_coef = smoothing_coef(p.gateReleaseMs, sample_rate);
  hold_samples = saturating_cast<std::uint64_t>(p.gateHoldMs / 1000.0f * sample_rate);
}

void NoiseGate::reset() noexcept {
  hold_counter = 0;
  gain = 1.0f;
  open = true;
}

void NoiseGate::set_threshold(float db) noexcept {
  threshold_db = db;
  open_level = first_level(db, [db](float level) { return level_db(level) > db; });
  close_level = first_level(db - 2.0f, [db](float level) { return !(level_db(level) < db - 2.0f); });
}

void NoiseGate::set_range(float db) noexcept {
  range_db = db;
  closed_gain = std::pow(10.0f, -range_db / 20.0f);
}

float NoiseGate::process(float left, float right) noexcept {
  const float level = frame_level(left, right);
  float target;
  // The counter runs only while closed; the closing sample is the first of the hold.
  auto closed_target = [&] {
    if (hold_counter == 0) return closed_gain;
    --hold_counter;
    return hold_counter > 0 ? 1.0f : closed_gain;
  };
  if (open) {
    if (level < close_level) {
      open = false;
      target = closed_target();
    } else {
      hold_counter = hold_samples;
      target = 1.0f;
    }
  } else if (level >= open_level) {
    open = true;
    hold_counter = hold_samples;
    target = 1.0f;
  } else {
    target = closed_target();
  }
  gain += (target - gain) * (target > gain ? attack_coef : release_coef);
  return gain;
}

void NoiseGate::process_block(float* left, float* right, std::size_t n) noexcept {
  for (std::size_t j = 0; j < n; ++j) {
    const float g = process(left[j], right[j]);
    left[j] *= g;
    right[j] *= g;
  }
}

}  // namespace zv
