#pragma once
// The page's settings taken over into an engine's parameters.

#include <memory>

#include "dsp/engine_params.h"
#include "records/engine_records.h"

namespace zv {

// The parameters of a new engine: the curve, the clamped scalars, version 1.
std::shared_ptr<EngineParams> new_engine_params(const AudioEngineSettings& settings);

// Replaces the curve (with its FIR taps designed here, for `sample_rate`), then the
// scalars, each under its own lock and never both at once, then raises the version so
// the render thread rebuilds from values at least as new. A poisoned lock leaves its
// part as it was.
void update_engine_params(EngineParams& params, const AudioEngineSettings& settings, float sample_rate);

}  // namespace zv
