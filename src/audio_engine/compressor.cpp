#include "audio_engine/compressor.h"

#include <algorithm>
#include <cmath>

#include "audio_engine/smoothing.h"

namespace zv {

namespace {

// The detector's floor in linear level (-180 dB), so silence has a finite level in dB.
constexpr float kDetectorFloor = 1e-9f;
// The smallest gain the reduction meter turns into dB (-120 dB).
constexpr float kMeterGainFloor = 0.000001f;
// The automatic makeup undoes the reduction up to about +12 dB; the floor keeps the
// division finite.
constexpr float kMakeupGainFloor = 0.0001f;
constexpr float kMaxMakeup = 3.981f;

}  // namespace

float compressor_reduction_db(float over_db, float ratio, float knee_db) noexcept {
  if (ratio <= 1.0f) return 0.0f;
  const float slope = 1.0f - 1.0f / ratio;
  if (over_db <= -knee_db / 2.0f) return 0.0f;
  if (over_db >= knee_db / 2.0f || knee_db <= 0.0f) return over_db * slope;
  const float into_knee = over_db + knee_db / 2.0f;
  return slope * into_knee * into_knee / (2.0f * knee_db);
}

float Compressor::gain_reduction_db() const noexcept {
  return std::fmaxf(-20.0f * std::log10(std::fmaxf(gain, kMeterGainFloor)), 0.0f);
}

void Compressor::process(float& left, float& right) noexcept {
  float x = frame_level(left, right);
  if (sidechain_hz > 0.0f) {
    // A one-pole high-pass on the rectified level, not on each channel's audio: what the
    // detector then follows is the level's ripple and its movements, not the level itself.
    const float y = sidechain_coef * sidechain_previous_output + (x - sidechain_previous_input);
    sidechain_previous_input = x;
    sidechain_previous_output = y;
    x = std::fabs(y);
  }
  if (detector_mix > 0.0f) {
    rms = std::sqrt(x * x * rms_coef + (1.0f - rms_coef) * rms * rms);
    x = std::fmaxf(rms, kDetectorFloor) * detector_mix + (1.0f - detector_mix) * x;
  }
  const float level_db = 20.0f * std::log10(std::fmaxf(x, kDetectorFloor));
  const float reduction_db = compressor_reduction_db(level_db - threshold_db, ratio, knee_db);
  const float target = std::pow(10.0f, -reduction_db / 20.0f);
  gain += (target - gain) * (target < gain ? attack_coef : release_coef);
  const float wanted = std::clamp(1.0f / std::fmaxf(gain, kMakeupGainFloor), 1.0f, kMaxMakeup);
  makeup += (wanted - makeup) * makeup_coef;
  const float m = (makeup - 1.0f) * auto_gain + 1.0f;
  left = left * (1.0f - mix) + left * gain * wet_gain * m * mix;
  right = right * (1.0f - mix) + right * gain * wet_gain * m * mix;
}

}  // namespace zv
