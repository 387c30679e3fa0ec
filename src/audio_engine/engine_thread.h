#pragma once
// The engine thread: finds both devices by name, builds and starts the capture
// and render streams, reports ready once, then keeps the streams alive until it
// is told to stop or nobody is left to tell it.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <variant>

#include "audio_engine/engine_channel.h"
#include "audio_engine/engine_log.h"
#include "audio_engine/engine_stream_parts.h"
#include "platform/audio.h"

namespace zv {

// What the engine thread reports once both streams play. The names are the
// requested ones, unchanged.
struct EngineReady {
  std::string capture_device;
  std::string render_device;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// One report per thread: ready, or the failure text.
using ReadyReport = std::variant<EngineReady, std::string>;
struct StopMessage {};

struct EngineThreadStart {
  std::string capture_device;
  std::string render_device;
  std::shared_ptr<EngineParams> params;
  std::shared_ptr<EngineStats> stats;
  std::shared_ptr<SharedSpectrum> spectrum;
  ChannelSender<ReadyReport> ready;
  ChannelReceiver<StopMessage> stop;
};

// Samples of the ring between the callbacks: 40 ms of stereo, never fewer than 2048.
std::uint64_t engine_ring_capacity(std::uint32_t sample_rate);

void engine_thread_main(audio::Host& host, EngineStreamParts& parts, const EngineLog& log, std::ostream& diagnostics,
                        EngineThreadStart start);

}  // namespace zv
