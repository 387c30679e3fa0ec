#pragma once
// What a captured sample may be before any filter or detector sees it. A device, a
// loopback of a game's float mix or a virtual cable delivers at most a few times full
// scale; a magnitude beyond kCapturedSampleLimit (+18 dBFS), an infinity or a NaN is a
// broken driver's or a broken mix's, not sound. Holding such a sample at the limit would
// still be a full-scale click that makes every detector duck for its release time, and
// passing it on would leave a recursive filter's state poisoned for good, so it plays as
// silence.

#include <cmath>
#include <cstdint>

namespace zv {

inline constexpr float kCapturedSampleLimit = 8.0f;

// True when `v` is a sample the chain takes as it is.
inline bool valid_captured_sample(float v) noexcept { return std::fabs(v) <= kCapturedSampleLimit; }

// The sample, or silence when it is not a valid one; `repaired` counts the samples replaced.
inline float repair_captured_sample(float v, std::uint64_t& repaired) noexcept {
  if (valid_captured_sample(v)) return v;
  ++repaired;
  return 0.0f;
}

}  // namespace zv
