#pragma once
// The parameters one engine shares between the commands and the render thread. The
// commands replace the curve and the scalars under their own locks and then raise
// `version`; the render thread rebuilds only when it sees a new version.

#include <atomic>
#include <cstdint>
#include <vector>

#include "realtime/guarded.h"
#include "eq_fir/eq_point.h"

namespace zv {

// The clamped scalar settings, named as the settings keys.
struct ScalarParams {
  float preampDb = 0.0f;
  float compressorThresholdDb = -18.0f;
  float compressorRatio = 4.0f;
  float compressorKneeDb = 18.0f;
  float compressorAttackMs = 0.255f;
  float compressorReleaseMs = 209.2f;
  float compressorMix = 1.0f;
  float compressorWetGainDb = 0.0f;
  float compressorSidechainHz = 90.0f;
  float compressorDetectorMix = 1.0f;
  float compressorAutoGain = 0.35f;
  float gateThresholdDb = -7.0f;
  float gateRangeDb = 2.8f;
  float gateAttackMs = 18.0f;
  float gateHoldMs = 2.0f;
  float gateReleaseMs = 140.0f;
  float outputGainDb = 0.0f;
  bool eqEnabled = true;
  bool outputGainEnabled = true;
  bool compressorEnabled = true;
  bool gateEnabled = false;
};

struct EngineParams {
  Guarded<std::vector<EqPoint>> eqPoints;
  std::atomic<std::uint64_t> version{1};
  Guarded<ScalarParams> scalars;
};

}  // namespace zv
