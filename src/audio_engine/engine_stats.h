#pragma once
// The counters one engine shares between its stream callbacks and the status command.
// Everything but the error text is a lock-free atomic, so a status poll never delays
// a callback.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "realtime/guarded.h"

namespace zv {

struct EngineStats {
  // The first stream error of this engine; later ones never replace it.
  Guarded<std::optional<std::string>> error;
  std::atomic<std::uint64_t> underruns{0};
  std::atomic<std::uint64_t> overruns{0};
  std::atomic<std::uint64_t> xruns{0};
  std::atomic<std::uint64_t> driftDrops{0};
  std::atomic<std::uint64_t> driftInserts{0};
  std::atomic<std::uint64_t> bufferFrames{0};
  std::atomic<std::uint64_t> resampleRatioMilli{1000};
  std::atomic<std::uint64_t> gainReductionCentiDb{0};
  std::atomic<std::uint64_t> lastCallbackMs{0};
  std::atomic<std::uint64_t> engineStartMs{0};
  // Captured samples that were no sound (NaN, infinite or far beyond full scale) and
  // played as silence; the engine log tells the total when the engine stops.
  std::atomic<std::uint64_t> repairedSamples{0};
  // The capture side's latest hand-over to the ring, from which the render side estimates
  // the fill between capture blocks: when it ended (monotonic nanoseconds) and how many
  // frames it brought, written under a count that is odd while a block is being pushed.
  std::atomic<std::uint64_t> captureSeq{0};
  std::atomic<std::uint64_t> captureAtNs{0};
  std::atomic<std::uint64_t> captureFrames{0};
  // Frames of the latest render callback, for the level the capture side lets a ring that
  // ran full come back to.
  std::atomic<std::uint64_t> renderFrames{0};
  // What the render stream keeps queued in the sound server now, where its adapter
  // adapts it; 0 where not.
  std::atomic<std::uint64_t> renderTargetUs{0};
};

}  // namespace zv
