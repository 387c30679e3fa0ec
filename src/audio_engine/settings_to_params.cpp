/*
 * Turns engine settings into scalars held to fixed ranges and a sorted, never empty equaliser
 * curve. The fallback settings take the same clamping path as supplied ones. publish_eq_curve()
 * designs a filter kernel from a curve and publishes it before storing the points; the snapshot
 * functions copy the stored points back out. Kernel and points have separate locks, which
 * publish_eq_curve() takes one after the other.
 */
#include "audio_engine/settings_to_params.h"

#include <algorithm>
#include <cmath>

namespace zv {

namespace {

// Raised to the lower end first, then lowered to the upper end; fmaxf passes a NaN over,
// so it ends at the lower end.
float clamp_range(float value, float lo, float hi) { return std::fminf(std::fmaxf(value, lo), hi); }

}  // namespace

std::vector<EqPoint> build_eq_points_from(const std::vector<float>& frequencies, const std::vector<float>& gains) {
  std::vector<EqPoint> points;
  const float* freq = frequencies.empty() ? kDefaultEqFrequencies.data() : frequencies.data();
  const std::size_t freq_count = frequencies.empty() ? kDefaultEqFrequencies.size() : frequencies.size();
  // Pairs go by index and the longer list's tail is ignored: 10 gains with no frequencies give 10
  // points, 20 Hz to 160 Hz.
  const std::size_t pairs = std::min(freq_count, gains.size());
  points.reserve(pairs);
  for (std::size_t i = 0; i < pairs; ++i) {
    // Dropping NaN frequencies here also keeps the sort's comparison a valid ordering.
    if (std::isfinite(freq[i]) && freq[i] > 0.0f && std::isfinite(gains[i])) points.push_back({freq[i], gains[i]});
  }
  // Stable, so points sharing a frequency keep their input order.
  std::stable_sort(points.begin(), points.end(),
                   [](const EqPoint& a, const EqPoint& b) { return a.frequencyHz < b.frequencyHz; });
  // Empty or wholly invalid input still yields one point, 0 dB at 1 kHz.
  if (points.empty()) points.push_back({1000.0f, 0.0f});
  return points;
}

std::vector<EqPoint> build_eq_points(const AudioEngineSettings& settings) {
  return build_eq_points_from(settings.eq_frequencies, settings.eq_gains);
}

// A ratio of 50 becomes 20 and a NaN ratio becomes 1; the switches are copied as they are.
ScalarParams clamp_engine_params(const AudioEngineSettings& s) {
  ScalarParams p;
  p.preampDb = clamp_range(s.preamp_db, -24.0f, 24.0f);
  p.compressorThresholdDb = clamp_range(s.compressor_threshold_db, -60.0f, 0.0f);
  p.compressorRatio = clamp_range(s.compressor_ratio, 1.0f, 20.0f);
  p.compressorKneeDb = clamp_range(s.compressor_knee_db, 0.0f, 24.0f);
  p.compressorAttackMs = clamp_range(s.compressor_attack_ms, 0.05f, 200.0f);
  p.compressorReleaseMs = clamp_range(s.compressor_release_ms, 10.0f, 2000.0f);
  p.compressorMix = clamp_range(s.compressor_mix, 0.0f, 1.0f);
  p.compressorWetGainDb = clamp_range(s.compressor_wet_gain_db, -24.0f, 36.0f);
  p.compressorSidechainHz = clamp_range(s.compressor_sidechain_hz, 0.0f, 300.0f);
  p.compressorDetectorMix = clamp_range(s.compressor_detector_mix, 0.0f, 1.0f);
  p.compressorAutoGain = clamp_range(s.compressor_auto_gain, 0.0f, 1.0f);
  p.gateThresholdDb = clamp_range(s.gate_threshold_db, -80.0f, 0.0f);
  p.gateRangeDb = clamp_range(s.gate_range_db, 0.0f, 80.0f);
  p.gateAttackMs = clamp_range(s.gate_attack_ms, 0.05f, 100.0f);
  p.gateHoldMs = clamp_range(s.gate_hold_ms, 0.0f, 1000.0f);
  p.gateReleaseMs = clamp_range(s.gate_release_ms, 10.0f, 2000.0f);
  p.outputGainDb = clamp_range(s.output_gain_db, -24.0f, 24.0f);
  p.eqEnabled = s.eq_enabled;
  p.outputGainEnabled = s.output_gain_enabled;
  p.compressorEnabled = s.compressor_enabled;
  p.gateEnabled = s.gate_enabled;
  return p;
}

AudioEngineSettings default_engine_settings() {
  AudioEngineSettings s;
  s.preamp_db = 0.0f;
  s.limiter_ceiling_db = -1.0f;
  s.compressor_threshold_db = -18.0f;
  s.compressor_ratio = 4.0f;
  s.compressor_knee_db = 18.0f;
  s.compressor_attack_ms = 0.255f;
  s.compressor_release_ms = 209.2f;
  s.compressor_mix = 1.0f;
  s.compressor_wet_gain_db = 0.0f;
  s.compressor_sidechain_hz = 90.0f;
  s.compressor_detector_mix = 1.0f;
  s.compressor_auto_gain = 0.35f;
  s.gate_threshold_db = -7.0f;
  s.gate_range_db = 2.8f;
  s.gate_attack_ms = 18.0f;
  s.gate_hold_ms = 2.0f;
  s.gate_release_ms = 140.0f;
  s.output_gain_db = 0.0f;
  s.eq_enabled = true;
  s.output_gain_enabled = true;
  s.bypass = false;
  s.limiter_enabled = true;
  s.compressor_enabled = true;
  s.gate_enabled = false;
  s.eq_frequencies.assign(kDefaultEqFrequencies.begin(), kDefaultEqFrequencies.end());
  // Nothing reads the curve of the fallback: it only stands in for the scalars.
  s.eq_gains = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return s;
}

// The fallback scalars already lie inside their ranges, so clamping returns them unchanged; a new
// default outside its range would be altered silently.
ScalarParams default_scalar_params() { return clamp_engine_params(default_engine_settings()); }

std::vector<EqPoint> snapshot_eq_points(EngineParams& params) {
  std::vector<EqPoint> out;
  snapshot_eq_points_into(params, out);
  return out;
}

void snapshot_eq_points_into(EngineParams& params, std::vector<EqPoint>& out) {
  // Emptied before the lock, so no old curve remains if the copy does not run; clear() keeps the
  // capacity.
  out.clear();
  params.eqPoints.with_lock([&](const std::vector<EqPoint>& points) { out.assign(points.begin(), points.end()); });
}

}  // namespace zv

namespace zv {

void publish_eq_curve(EngineParams& params, std::vector<EqPoint> points, float sample_rate) {
  // Fewer than two points design no kernel and leave the published one alone; the points are still
  // stored below.
  if (points.size() >= 2) {
    // Held from taking the back kernel until it is published, so two callers cannot design into
    // the same one.
    std::lock_guard lock(params.fir.writer);
    FirKernel& kernel = params.fir.kernels.back();
    FirDesignWork work;
    design_fir_kernel(points, sample_rate, work, kernel);
    params.fir.kernels.publish();
  }
  // Moved last because the design above still reads the points; the curve lock covers only this
  // move, so readers do not wait for a design.
  params.eqPoints.with_lock([&](std::vector<EqPoint>& stored) { stored = std::move(points); });
}

}  // namespace zv
