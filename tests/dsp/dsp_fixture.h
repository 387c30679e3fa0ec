#pragma once
// Small builders for the chain and callback tests.

#include <memory>
#include <vector>

#include "dsp/dsp_state.h"
#include "dsp/engine_params.h"
#include "dsp/settings_to_params.h"

namespace zv::test {

// Every stage off and 0 dB preamp: the chain passes the signal through the soft clip only.
inline ScalarParams all_stages_off() {
  ScalarParams p;
  p.eqEnabled = false;
  p.outputGainEnabled = false;
  p.compressorEnabled = false;
  p.gateEnabled = false;
  return p;
}

inline std::shared_ptr<EngineParams> make_params(const ScalarParams& scalars,
                                                 std::vector<EqPoint> points = {{100.0f, 0.0f}, {10000.0f, 0.0f}}) {
  auto params = std::make_shared<EngineParams>();
  params->scalars.with_lock([&](ScalarParams& s) { s = scalars; });
  params->eqPoints.with_lock([&](std::vector<EqPoint>& p) { p = std::move(points); });
  return params;
}

inline DspState make_dsp(std::shared_ptr<EngineParams> params, float rate = 48000.0f) {
  DspState dsp(std::move(params), rate);
  rebuild_dsp(dsp, true);
  return dsp;
}

// Replaces the scalars the way an update does: values first, then the version.
inline void update_scalars(EngineParams& params, const ScalarParams& scalars) {
  params.scalars.with_lock([&](ScalarParams& s) { s = scalars; });
  params.version.fetch_add(1);
}

// Replaces the curve the way an update does: taps designed on this thread, then the version.
inline void update_curve(EngineParams& params, std::vector<EqPoint> points, float rate = 48000.0f) {
  publish_eq_curve(params, std::move(points), rate);
  params.version.fetch_add(1);
}

}  // namespace zv::test
