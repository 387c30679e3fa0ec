#include "audio_engine/settings_to_params.h"

namespace zv {

namespace {

// Raised to the lower end first, then lowered to the upper end; fmaxf passes a NaN over,
// so it ends at the lower end.
float clamp_range(float value, float lo, float hi) {
  return std::fminf(std::fmaxf(value, lo), hi);
}

}  // namespace

std::vector<EqPoint> build_eq_points_from(const std::vector<float>& frequencies, const std::vector<float>& gains) {
  std::vector<EqPoint> points;
  const float* freq = frequencies.empty() ? kDefaultEqFrequencies.data() : frequencies.data();
  const std::size_t freq_count = frequencies.empty() ? kDefaultEqFrequencies.size() : frequencies.size();
  const std::size_t pairs = std::min(freq_count, gains.size());
  points.reserve(pairs);
  for (std::size_t i = 0; i < pairs; ++i) {
    if (std::isfinite(freq[i]) && freq[i] > 0.0f && std::isfinite(gains[i])) points.push_back({freq[i], gains[i]});
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const EqPoint& a, const EqPoint& b) { return a.frequencyHz < b.frequencyHz; });
  if (points.empty()) points.push_back({1000.0f, 0.0f});
  return points;
}

ScalarParams clamp_scalar_params(const ScalarParams& raw) {
  ScalarParams p = raw;
  p.preampDb = clamp_range(raw.preampDb, -24.0f, 24.0f);
  p.compressorThresholdDb = clamp_range(raw.compressorThresholdDb, -60.0f, 0.0f);
  p.compressorRatio = clamp_range(raw.compressorRatio, 1.0f, 20.0f);
  p.compressorKneeDb = clamp_range(raw.compressorKneeDb, 0.0f, 24.0f);
  p.compressorAttackMs = clamp_range(raw.compressorAttackMs, 0.05f, 200.0f);
  p.compressorReleaseMs = clamp_range(raw.compressorReleaseMs, 10.0f, 2000.0f);
  p.compressorMix = clamp_range(raw.compressorMix, 0.0f, 1.0f);
  p.compressorWetGainDb = clamp_range(raw.compressorWetGainDb, -24.0f, 36.0f);
  p.compressorSidechainHz = clamp_range(raw.compressorSidechainHz, 0.0f, 300.0f);
  p.compressorDetectorMix = clamp_range(raw.compressorDetectorMix, 0.0f, 1.0f);
  p.compressorAutoGain = clamp_range(raw.compressorAutoGain, 0.0f, 1.0f);
  p.gateThresholdDb = clamp_range(raw.gateThresholdDb, -80.0f, 0.0f);
  p.gateRangeDb = clamp_range(raw.gateRangeDb, 0.0f, 80.0f);
  p.gateAttackMs = clamp_range(raw.gateAttackMs, 0.05f, 100.0f);
  p.gateHoldMs = clamp_range(raw.gateHoldMs, 0.0f, 1000.0f);
  p.gateReleaseMs = clamp_range(raw.gateReleaseMs, 10.0f, 2000.0f);
  p.outputGainDb = clamp_range(raw.outputGainDb, -24.0f, 24.0f);
  return p;
}

ScalarParams default_scalar_params() { return clamp_scalar_params(ScalarParams{}); }

std::vector<EqPoint> snapshot_eq_points(EngineParams& params) {
  std::vector<EqPoint> out;
  snapshot_eq_points_into(params, out);
  return out;
}

void snapshot_eq_points_into(EngineParams& params, std::vector<EqPoint>& out) {
  out.clear();
  params.eqPoints.with_lock([&](const std::vector<EqPoint>& points) { out.assign(points.begin(), points.end()); });
}

}  // namespace zv
