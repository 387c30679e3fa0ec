#pragma once
// What the engine commands make of the page's settings: the equaliser curve and the
// clamped scalars. Written against the field names of the settings record, so it takes
// the decoded `AudioEngineSettings` (or anything with the same fields) as it is.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "audio_engine/engine_params.h"
#include "eq_fir/eq_point.h"

namespace zv {

// The 31 third-octave centres used when the settings name no frequencies.
inline constexpr std::array<float, 31> kDefaultEqFrequencies = {
    20.0f,   25.0f,   31.5f,   40.0f,   50.0f,   63.0f,   80.0f,    100.0f,   125.0f,   160.0f,   200.0f,
    250.0f,  315.0f,  400.0f,  500.0f,  630.0f,  800.0f,  1000.0f,  1250.0f,  1600.0f,  2000.0f,  2500.0f,
    3150.0f, 4000.0f, 5000.0f, 6300.0f, 8000.0f, 10000.0f, 12500.0f, 16000.0f, 20000.0f};

// The most points the commands accept; the render thread's buffers are sized for it.
inline constexpr std::size_t kMaxEqPoints = 256;

std::vector<EqPoint> build_eq_points_from(const std::vector<float>& frequencies, const std::vector<float>& gains);
ScalarParams clamp_scalar_params(const ScalarParams& raw);

// The scalars of the fallback settings, used when the parameter lock is poisoned.
ScalarParams default_scalar_params();

template <class Settings>
std::vector<EqPoint> build_eq_points(const Settings& settings) {
  std::vector<float> frequencies(settings.eqFrequencies.begin(), settings.eqFrequencies.end());
  std::vector<float> gains(settings.eqGains.begin(), settings.eqGains.end());
  return build_eq_points_from(frequencies, gains);
}

template <class Settings>
ScalarParams clamp_engine_params(const Settings& s) {
  ScalarParams raw;
  raw.preampDb = float(s.preampDb);
  raw.compressorThresholdDb = float(s.compressorThresholdDb);
  raw.compressorRatio = float(s.compressorRatio);
  raw.compressorKneeDb = float(s.compressorKneeDb);
  raw.compressorAttackMs = float(s.compressorAttackMs);
  raw.compressorReleaseMs = float(s.compressorReleaseMs);
  raw.compressorMix = float(s.compressorMix);
  raw.compressorWetGainDb = float(s.compressorWetGainDb);
  raw.compressorSidechainHz = float(s.compressorSidechainHz);
  raw.compressorDetectorMix = float(s.compressorDetectorMix);
  raw.compressorAutoGain = float(s.compressorAutoGain);
  raw.gateThresholdDb = float(s.gateThresholdDb);
  raw.gateRangeDb = float(s.gateRangeDb);
  raw.gateAttackMs = float(s.gateAttackMs);
  raw.gateHoldMs = float(s.gateHoldMs);
  raw.gateReleaseMs = float(s.gateReleaseMs);
  raw.outputGainDb = float(s.outputGainDb);
  raw.eqEnabled = s.eqEnabled;
  raw.outputGainEnabled = s.outputGainEnabled;
  raw.compressorEnabled = s.compressorEnabled;
  raw.gateEnabled = s.gateEnabled;
  return clamp_scalar_params(raw);
}

// A copy of the curve taken under the EQ lock; empty when the lock is poisoned.
std::vector<EqPoint> snapshot_eq_points(EngineParams& params);

// The same into `out` without allocating while the curve fits its capacity.
void snapshot_eq_points_into(EngineParams& params, std::vector<EqPoint>& out);

}  // namespace zv
