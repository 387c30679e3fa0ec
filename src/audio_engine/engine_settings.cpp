#include "audio_engine/engine_settings.h"

#include "audio_engine/settings_to_params.h"

namespace zv {

namespace {

ScalarParams clamped_scalars(const AudioEngineSettings& s) {
  ScalarParams raw;
  raw.preampDb = s.preamp_db;
  raw.compressorThresholdDb = s.compressor_threshold_db;
  raw.compressorRatio = s.compressor_ratio;
  raw.compressorKneeDb = s.compressor_knee_db;
  raw.compressorAttackMs = s.compressor_attack_ms;
  raw.compressorReleaseMs = s.compressor_release_ms;
  raw.compressorMix = s.compressor_mix;
  raw.compressorWetGainDb = s.compressor_wet_gain_db;
  raw.compressorSidechainHz = s.compressor_sidechain_hz;
  raw.compressorDetectorMix = s.compressor_detector_mix;
  raw.compressorAutoGain = s.compressor_auto_gain;
  raw.gateThresholdDb = s.gate_threshold_db;
  raw.gateRangeDb = s.gate_range_db;
  raw.gateAttackMs = s.gate_attack_ms;
  raw.gateHoldMs = s.gate_hold_ms;
  raw.gateReleaseMs = s.gate_release_ms;
  raw.outputGainDb = s.output_gain_db;
  raw.eqEnabled = s.eq_enabled;
  raw.outputGainEnabled = s.output_gain_enabled;
  raw.compressorEnabled = s.compressor_enabled;
  raw.gateEnabled = s.gate_enabled;
  return clamp_scalar_params(raw);
}

}  // namespace

std::shared_ptr<EngineParams> new_engine_params(const AudioEngineSettings& settings) {
  auto params = std::make_shared<EngineParams>();
  auto points = build_eq_points_from(settings.eq_frequencies, settings.eq_gains);
  params->eqPoints.with_lock([&](std::vector<EqPoint>& stored) { stored = std::move(points); });
  auto scalars = clamped_scalars(settings);
  params->scalars.with_lock([&](ScalarParams& stored) { stored = scalars; });
  return params;
}

void update_engine_params(EngineParams& params, const AudioEngineSettings& settings) {
  auto points = build_eq_points_from(settings.eq_frequencies, settings.eq_gains);
  params.eqPoints.with_lock([&](std::vector<EqPoint>& stored) { stored = std::move(points); });
  auto scalars = clamped_scalars(settings);
  params.scalars.with_lock([&](ScalarParams& stored) { stored = scalars; });
  params.version.fetch_add(1);
}

}  // namespace zv
