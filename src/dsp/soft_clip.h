#pragma once

#include <cmath>

namespace zv {

// Leaves |s| <= 0.8 alone and bends the rest smoothly (slope 1 at 0.8) towards 1.0,
// never beyond. fminf turns a NaN into the ceiling, which keeps the sample's sign bit.
inline float soft_clip(float s) noexcept {
  const float a = std::fabs(s);
  if (a <= 0.8f) return s;
  const float w = 1.0f - 0.8f;
  const float bent = 0.8f + w * (1.0f - std::exp(-(a - 0.8f) / w));
  return std::copysign(std::fminf(bent, 1.0f), s);
}

}  // namespace zv
