#pragma once

#include <cmath>

namespace zv {

// The per-sample step of a one-pole smoother with time constant `ms` at `fs`: the state
// moves by (target - state) * coef each sample.
inline float smoothing_coef(float ms, float fs) noexcept { return 1.0f - std::exp(-1.0f / (ms * fs / 1000.0f)); }

// The larger magnitude of a frame; fmaxf passes a NaN over in favour of the other side.
inline float frame_level(float left, float right) noexcept {
  return std::fmaxf(std::fmaxf(std::fabs(left), std::fabs(right)), 1e-9f);
}

}  // namespace zv
