#pragma once
// The parameters one engine shares between the commands and the render thread. The
// commands replace the curve and the scalars under their own locks and then raise
// `version`; the render thread rebuilds only when it sees a new version.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "dsp/fir_filter.h"
#include "dsp/triple_buffer.h"
#include "realtime/guarded.h"
#include "eq_fir/eq_point.h"

namespace zv {

// The clamped scalar settings, named as the settings keys: the numbers the engine clamps,
// then the flags it reads, each in the settings' order and starting at its fallback value.
struct ScalarParams {
#define ZV_SETTING_ENGINE_NUMBER(key, required, absent, fallback, lowest, highest) \
  float key = static_cast<float>(fallback);
#include "records/engine_settings.inc"
#define ZV_SETTING_ENGINE_FLAG(key, required, absent, fallback) bool key = fallback;
#include "records/engine_settings.inc"
};

// FIR taps designed by the thread that changes the curve and taken by the render thread,
// which then only swaps them in: a design costs far more than a render block may.
struct FirKernelHandOff {
  std::mutex writer;  // one design at a time; never taken by the render thread
  TripleBuffer<FirKernel> kernels;
};

struct EngineParams {
  Guarded<std::vector<EqPoint>> eqPoints;
  std::atomic<std::uint64_t> version{1};
  Guarded<ScalarParams> scalars;
  FirKernelHandOff fir;
};

}  // namespace zv
