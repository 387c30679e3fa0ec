/*
 * Designs the fixed equaliser once, then applies it in the render callback, which pulls stereo
 * pairs from the ring, applies gain, filters and limits them, and writes them to the device's
 * channels. Filter state lives in the render state and carries over from one callback to the next.
 */
#include "routeprobe/render_eq.h"

#include <algorithm>

namespace zv::routeprobe {

RenderEq design_render_eq(std::uint32_t sample_rate) {
  const float fs = static_cast<float>(sample_rate);
  RenderEq eq;
  for (std::size_t i = 0; i < kRenderBands.size(); ++i) eq.gains_db[i] = kRenderBands[i].gain_db;
  eq.sample_rate = fs;
  eq.output_gain = kOutputGain;
  for (std::size_t i = 0; i < kRenderBands.size(); ++i) {
    const float f = kRenderBands[i].frequency_hz;
    const float g = eq.gains_db[i];
    // A width of 2.4 is Q 1.2.
    const Biquad section = peaking_biquad(f, g, 2.4f, fs);
    eq.filters[i] = section;
    // Each channel gets its own copy of the section, since process runs on the stored filter and
    // the channels must not share history.
    eq.filters[i + 10] = section;
  }
  return eq;
}

void render_callback(RenderState& state, std::span<float> out) {
  if (out.empty()) return;
  const std::size_t channels = state.channels;
  auto& filters = state.eq.filters;
  for (std::size_t start = 0; start < out.size(); start += channels) {
    float pair[2];
    // Silence still passes through the filters, so their tails fade out instead of being cut.
    if (!state.consumer.pop_frame(pair, 2)) pair[0] = pair[1] = 0.0f;
    float left = pair[0] * state.eq.output_gain;
    float right = pair[1] * state.eq.output_gain;
    for (std::size_t band = 0; band < 10; ++band) {
      left = filters[band].process(left);
      right = filters[band + 10].process(right);
    }
    // Caps a last frame that is shorter than the channel count, keeping writes inside the buffer.
    const std::size_t end = std::min(out.size(), start + channels);
    out[start] = limit_sample(left);
    // A mono device plays the left channel alone; beyond stereo, the extra channels are zeroed.
    if (channels >= 2 && start + 1 < end) out[start + 1] = limit_sample(right);
    for (std::size_t i = start + 2; i < end; ++i) out[i] = 0.0f;
  }
}

}  // namespace zv::routeprobe
