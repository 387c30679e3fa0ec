#pragma once
// What the engine thread plugs into its two streams and how it starts its
// analyser: the callbacks that move, process and measure the audio. The engine
// thread owns the streams' life; the parts own what happens inside them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "analyzer/spectrum_bands.h"
#include "realtime/sample_ring.h"
#include "base/thread.h"
#include "platform/audio.h"

namespace zv {

struct EngineParams;
struct EngineStats;

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The shared stop flag of one engine, false at creation.
StopFlag new_stop_flag();

struct StreamCallbacks {
  audio::InputCallback data;
  audio::ErrorCallback error;
};

struct RenderCallbacks {
  audio::OutputCallback data;
  audio::ErrorCallback error;
};

class EngineStreamParts {
 public:
  virtual ~EngineStreamParts() = default;

  // The capture stream's callbacks, owning the ring's producer half.
  virtual StreamCallbacks capture(SampleRingProducer ring, std::shared_ptr<EngineStats> stats,
                                  std::uint16_t channels) = 0;

  // The render stream's callbacks, owning the ring's consumer half (whose
  // capacity in frames steers the drift control) and the analyser tap's
  // producer half; the processing state is built for `sample_rate` from
  // `params` before this returns.
  virtual RenderCallbacks render(std::uint32_t sample_rate, SampleRingConsumer ring, SampleRingProducer tap,
                                 std::shared_ptr<EngineParams> params, std::shared_ptr<EngineStats> stats,
                                 std::uint16_t channels) = 0;

  // Starts the analyser thread, which publishes into `spectrum` and ends once
  // `stop` is set; none when the system refuses to create the thread.
  virtual std::optional<Thread> spawn_analyzer(SampleRingConsumer tap, std::shared_ptr<SharedSpectrum> spectrum,
                                               float sample_rate, StopFlag stop) = 0;
};

}  // namespace zv
