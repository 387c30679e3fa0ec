/*
 * Turns the page's settings into what the engine runs on. The equaliser lists become a sorted
 * vector of points, and the scalars are clamped one by one by macros expanded over a shared table
 * of settings, which also supplies the fallbacks. A curve then leaves by two routes: its FIR taps
 * go through a triple buffer to the render thread, and the points themselves are stored under the
 * EQ lock, from which the snapshot functions copy them.
 */
#include "dsp/settings_to_params.h"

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
  // The longer list's tail is ignored: no frequencies and 10 gains give the first 10 defaults, 20
  // Hz to 160 Hz.
  const std::size_t pairs = std::min(freq_count, gains.size());
  points.reserve(pairs);
  for (std::size_t i = 0; i < pairs; ++i) {
    // A frequency must be positive because the FIR design takes logarithms of frequency ratios;
    // infinity passes that test, so finiteness is checked as well.
    if (std::isfinite(freq[i]) && freq[i] > 0.0f && std::isfinite(gains[i])) points.push_back({freq[i], gains[i]});
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const EqPoint& a, const EqPoint& b) { return a.frequencyHz < b.frequencyHz; });
  if (points.empty()) points.push_back({1000.0f, 0.0f});
  return points;
}

std::vector<EqPoint> build_eq_points(const AudioEngineSettings& settings) {
  return build_eq_points_from(settings.eqFrequencies, settings.eqGains);
}

// Each fallback lies inside its range, so the fallback settings clamp to themselves.
#define ZV_SETTING_ENGINE_NUMBER(key, required, absent, fallback, lowest, highest) \
  static_assert((lowest) <= (fallback) && (fallback) <= (highest), #key "'s fallback is outside its range");
#include "records/engine_settings.inc"

ScalarParams clamp_engine_params(const AudioEngineSettings& s) {
  ScalarParams p;
#define ZV_SETTING_ENGINE_FLAG(key, required, absent, fallback) p.key = s.key;
#define ZV_SETTING_ENGINE_NUMBER(key, required, absent, fallback, lowest, highest) \
  p.key = clamp_range(s.key, static_cast<float>(lowest), static_cast<float>(highest));
#include "records/engine_settings.inc"
  return p;
}

AudioEngineSettings default_engine_settings() {
  AudioEngineSettings s;
#define ZV_SETTING_FLAG(key, required, absent, fallback) s.key = fallback;
#define ZV_SETTING_NUMBER(key, required, absent, fallback) s.key = static_cast<float>(fallback);
#define ZV_SETTING_ENGINE_FLAG ZV_SETTING_FLAG
#define ZV_SETTING_ENGINE_NUMBER(key, required, absent, fallback, lowest, highest) \
  ZV_SETTING_NUMBER(key, required, absent, fallback)
#include "records/engine_settings.inc"
  s.eqFrequencies.assign(kDefaultEqFrequencies.begin(), kDefaultEqFrequencies.end());
  // Nothing reads the curve of the fallback: it only stands in for the scalars.
  s.eqGains.assign(kDefaultEqFrequencies.size(), 0.0f);
  return s;
}

ScalarParams default_scalar_params() { return clamp_engine_params(default_engine_settings()); }

std::vector<EqPoint> snapshot_eq_points(EngineParams& params) {
  std::vector<EqPoint> out;
  snapshot_eq_points_into(params, out);
  return out;
}

void snapshot_eq_points_into(EngineParams& params, std::vector<EqPoint>& out) {
  // Emptied first, so a lock that is not obtained leaves no old curve behind; the capacity stays
  // for assign to reuse.
  out.clear();
  params.eqPoints.with_lock([&](const std::vector<EqPoint>& points) { out.assign(points.begin(), points.end()); });
}

}  // namespace zv

namespace zv {

void publish_eq_curve(EngineParams& params, std::vector<EqPoint> points, float sample_rate) {
  if (points.size() >= 2) {
    // The triple buffer allows one writer at a time, so the mutex spans both filling the back slot
    // and publishing it. It is released before the EQ lock is taken, so the two are not held
    // together here.
    std::lock_guard lock(params.fir.writer);
    FirKernel& kernel = params.fir.kernels.back();
    FirDesignWork work;
    design_fir_kernel(points, sample_rate, work, kernel);
    params.fir.kernels.publish();
  }
  // Comes last because the move empties the points the design reads.
  params.eqPoints.with_lock([&](std::vector<EqPoint>& stored) { stored = std::move(points); });
}

}  // namespace zv
