#pragma once

#include <cmath>

namespace zv {

// The per-sample step of a one-pole smoother with time constant `ms` at `fs`: the state
// moves by (target - state) * coef each sample.
inline float smoothing_coef(float ms, float fs) noexcept { return 1.0f - std::exp(-1.0f / (ms * fs / 1000.0f)); }

// The larger of a and b as fmaxf answers it, a NaN passed over in favour of the other,
// without the library call fmaxf is on x86-64.
inline float max_passing_nan(float a, float b) noexcept { return (a < b || a != a) ? b : a; }

// The larger magnitude of a frame; a NaN is passed over in favour of the other side.
inline float frame_level(float left, float right) noexcept {
  return max_passing_nan(max_passing_nan(std::fabs(left), std::fabs(right)), 1e-9f);
}

}  // namespace zv
