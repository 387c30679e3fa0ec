#pragma once

#include <cmath>
#include <numbers>

namespace zv {

// One second-order section in transposed direct form II.
struct Biquad {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  float z1 = 0.0f, z2 = 0.0f;

  float process(float x) noexcept {
    const float y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// A peaking section at `frequency` with `gain_db`; d sets its width.
inline Biquad peaking_biquad(float frequency, float gain_db, float d, float fs) noexcept {
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float w = 2.0f * std::numbers::pi_v<float> * frequency / fs;
  const float alpha = std::sin(w) / d;
  const float a0 = 1.0f + alpha / a;
  Biquad q;
  q.b0 = (1.0f + alpha * a) / a0;
  q.b1 = -2.0f * std::cos(w) / a0;
  q.b2 = (1.0f - alpha * a) / a0;
  q.a1 = -2.0f * std::cos(w) / a0;
  q.a2 = (1.0f - alpha / a) / a0;
  return q;
}

}  // namespace zv
