/*
 * Builds the callbacks that the streams run and starts the analyser's thread. Captured samples go
 * into one ring and the render callback takes them out; that callback also holds the writing end
 * of the tap, which the analyser reads. State that lasts from one callback to the next lives
 * inside the closures.
 */
#include "audio_engine/engine_dsp_parts.h"

#include "analyzer/spectrum_analyzer.h"
#include "dsp/dsp_state.h"
#include "audio_engine/stream_callbacks.h"

namespace zv {

namespace {

constexpr std::size_t kAnalyzerStack = 2u << 20;

}  // namespace

StreamCallbacks EngineDspParts::capture(SampleRingProducer ring, std::shared_ptr<EngineStats> stats,
                                        std::uint16_t channels) {
  // The counters are copied rather than moved because the error callback below shares them.
  auto data = [state = InputCallbackState{std::move(ring), stats, channels}](std::span<const float> samples) mutable {
    input_data_callback(state, samples);
  };
  auto error = [stats](audio::AudioError e) { input_error_callback(*stats, e); };
  return {std::move(data), std::move(error)};
}

RenderCallbacks EngineDspParts::render(std::uint32_t sample_rate, SampleRingConsumer ring, SampleRingProducer tap,
                                       std::shared_ptr<EngineParams> params, std::shared_ptr<EngineStats> stats,
                                       std::uint16_t channels) {
  DspState dsp(std::move(params), static_cast<float>(sample_rate));
  // Done here, before the callback exists, so this first rebuild takes no time from a render
  // callback.
  rebuild_dsp(dsp, true);
  // Kept on the heap so that moving the closure moves one pointer and leaves the DSP state where
  // it is.
  auto state = std::make_unique<OutputCallbackState>(std::move(dsp), std::move(ring), stats, channels, std::move(tap));
  auto data = [state = std::move(state)](std::span<float> samples) { output_data_callback(*state, samples); };
  auto error = [stats](audio::AudioError e) { output_error_callback(*stats, e); };
  return {std::move(data), std::move(error)};
}

std::optional<Thread> EngineDspParts::spawn_analyzer(SampleRingConsumer tap, std::shared_ptr<SharedSpectrum> spectrum,
                                                     float sample_rate, StopFlag stop) {
  auto started = start_thread(ThreadOptions{"zorvelin-analyzer", kAnalyzerStack},
                              [tap = std::move(tap), spectrum, sample_rate, stop]() mutable {
                                run_analyzer(std::move(tap), *spectrum, sample_rate, *stop);
                              });
  // The cause is dropped: the caller learns only that there is no analyser.
  if (!started) return std::nullopt;
  return std::move(*started);
}

}  // namespace zv
