#pragma once

namespace zv {

// One point of the equaliser curve.
struct EqPoint {
  float frequencyHz = 0.0f;
  float gainDb = 0.0f;
};

}  // namespace zv
