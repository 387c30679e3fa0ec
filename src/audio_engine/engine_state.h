#pragma once
// The engine's managed state: at most one running engine, the spectrum every
// engine's analyser publishes into, and the failure of the last start.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "analyzer/spectrum_bands.h"
#include "audio_engine/engine_channel.h"
#include "dsp/engine_params.h"
#include "audio_engine/engine_stats.h"
#include "audio_engine/engine_thread.h"
#include "audio_engine/engine_threads.h"
#include "records/engine_records.h"

namespace zv {

// The running engine, as its start reported it.
struct EngineHandle {
  ChannelSender<StopMessage> stop_sender;
  std::string capture_device;
  std::string render_device;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::shared_ptr<EngineParams> params;
  std::shared_ptr<EngineStats> stats;
};

// The spectrum before any analyser has published: every band at -120 dB.
SpectrumSnapshot default_spectrum();

class AudioEngineState {
 public:
  std::shared_ptr<SharedSpectrum> spectrum = std::make_shared<SharedSpectrum>(default_spectrum_bands());

  // The state lock: taken before the statistics lock, never together with the
  // route lock.
  std::mutex lock;
  std::optional<EngineHandle> handle;
  std::optional<std::string> last_error;

  // Every engine thread of this state, the running one and those still tearing down.
  EngineThreads threads;
};

}  // namespace zv
