#pragma once
// The engine's real stream parts: the capture and render callbacks of the DSP
// core and the spectrum analyser.

#include "audio_engine/engine_stream_parts.h"

namespace zv {

class EngineDspParts final : public EngineStreamParts {
 public:
  StreamCallbacks capture(SampleRingProducer ring, std::shared_ptr<EngineStats> stats, std::uint16_t channels) override;
  RenderCallbacks render(std::uint32_t sample_rate, SampleRingConsumer ring, SampleRingProducer tap,
                         std::shared_ptr<EngineParams> params, std::shared_ptr<EngineStats> stats,
                         std::uint16_t channels) override;
  std::optional<Thread> spawn_analyzer(SampleRingConsumer tap, std::shared_ptr<SharedSpectrum> spectrum,
                                       float sample_rate, StopFlag stop) override;
};

}  // namespace zv
