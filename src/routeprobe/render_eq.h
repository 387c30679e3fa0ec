#pragma once
// The render side's fixed equaliser: ten peaking sections per channel
// (Audio EQ Cookbook, Q 1.2), a -3 dB output gain before them and a hard
// limit at +-0.891 after them, all in single precision.

#include <array>
#include <cstdint>
#include <span>

#include "realtime/biquad.h"
#include "realtime/sample_ring.h"

namespace zv::routeprobe {

struct EqBand {
  float frequency_hz;
  float gain_db;
};

inline constexpr std::array<EqBand, 10> kRenderBands{{
    {31.0f, -3.0f},
    {62.0f, -2.5f},
    {125.0f, -2.0f},
    {250.0f, -1.5f},
    {500.0f, -1.0f},
    {1000.0f, 0.2f},
    {2000.0f, 1.6f},
    {4000.0f, 1.1f},
    {8000.0f, 0.4f},
    {16000.0f, -0.8f},
}};

inline constexpr float kOutputGain = 0.70794576f;  // -3 dB
inline constexpr float kLimit = 0.891f;

struct RenderEq {
  std::array<float, 10> gains_db{};
  // 0..9: the left channel's bands in order; 10..19: the right channel's.
  std::array<Biquad, 20> filters{};
  float sample_rate = 0.0f;
  float output_gain = kOutputGain;
};

RenderEq design_render_eq(std::uint32_t sample_rate);

// Anything below -0.891 or above 0.891 is clamped; a NaN passes.
inline float limit_sample(float value) {
  if (value < -kLimit) value = -kLimit;
  if (value > kLimit) value = kLimit;
  return value;
}

// What the render stream's data callback owns.
struct RenderState {
  SampleRingConsumer consumer;
  std::size_t channels = 1;
  RenderEq eq;
};

// Fills the output frame by frame from left/right pairs of the ring; a pair
// that is not there whole plays as silence.
void render_callback(RenderState& state, std::span<float> out);

}  // namespace zv::routeprobe
