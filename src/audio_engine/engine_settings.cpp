/*
 * Turns settings into engine parameters, either as a fresh set for a start or as a replacement
 * while the engine runs.
 */
#include "audio_engine/engine_settings.h"

#include "dsp/settings_to_params.h"

namespace zv {

std::shared_ptr<EngineParams> new_engine_params(const AudioEngineSettings& settings) {
  auto params = std::make_shared<EngineParams>();
  auto points = build_eq_points(settings);
  // The points are built beforehand, so the lock covers no more than a move.
  params->eqPoints.with_lock([&](std::vector<EqPoint>& stored) { stored = std::move(points); });
  const auto scalars = clamp_engine_params(settings);
  params->scalars.with_lock([&](ScalarParams& stored) { stored = scalars; });
  return params;
}

void update_engine_params(EngineParams& params, const AudioEngineSettings& settings, float sample_rate) {
  publish_eq_curve(params, build_eq_points(settings), sample_rate);
  // Clamped outside the lock, which then covers just the copy.
  const auto scalars = clamp_engine_params(settings);
  params.scalars.with_lock([&](ScalarParams& stored) { stored = scalars; });
  params.version.fetch_add(1);
}

}  // namespace zv
