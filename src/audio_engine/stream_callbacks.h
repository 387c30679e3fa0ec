#pragma once
// The four functions the audio layer's capture and render threads call. In the steady
// state they take no lock, allocate nothing and read the clock once per render callback.

#include <cstdint>
#include <memory>
#include <span>

#include "dsp/dsp_state.h"
#include "audio_engine/drift_resampler.h"
#include "audio_engine/engine_clock.h"
#include "audio_engine/engine_stats.h"
#include "realtime/captured_sample.h"
#include "realtime/sample_ring.h"
#include "platform/audio.h"

namespace zv {

struct InputCallbackState {
  SampleRingProducer ring;
  std::shared_ptr<EngineStats> stats;
  std::uint64_t channels = 1;
  // The ring ran full: captured frames are let go until it is down to half again.
  bool draining = false;
  // Stamps each block's arrival for the render side's drift steering; the render state's
  // clock must be the same one.
  EngineClock clock = {};
};

struct OutputCallbackState {
  OutputCallbackState(DspState dsp_state, SampleRingConsumer ring_consumer, std::shared_ptr<EngineStats> shared_stats,
                      std::uint64_t channel_count, SampleRingProducer analyzer_tap = {}, EngineClock engine_clock = {})
      : dsp(std::move(dsp_state)),
        resampler(ring_consumer.capacity() / 2),
        stats(std::move(shared_stats)),
        ring(std::move(ring_consumer)),
        channels(channel_count),
        tap(std::move(analyzer_tap)),
        clock(engine_clock) {}

  DspState dsp;
  DriftResampler resampler;
  std::shared_ptr<EngineStats> stats;
  SampleRingConsumer ring;
  std::uint64_t channels;
  SampleRingProducer tap;  // empty when no analyser listens
  EngineClock clock;
  // The latest capture block seen, for a callback that meets the capture side mid-push.
  std::uint64_t capture_block = 0;
};

// Pushes each captured frame whole (a mono device feeds both sides), each sample made safe
// for the chain first: NaN, infinities and magnitudes beyond kCapturedSampleLimit become
// silence and are counted in `repairedSamples`. A frame that does not fit is dropped whole and
// counted as one overrun. Once the ring has run full, the frames that follow are let go
// until the ring is down to its half-full target, so the level lands there at once,
// between one block and the next, instead of being read away at 0.5 % above pitch for
// seconds. Every frame let go counts as an overrun too: the counter is the capture that
// never reached the ring.
void input_data_callback(InputCallbackState& state, std::span<const float> samples) noexcept;

// Fills the whole buffer with processed, resampled frames and feeds the analyser tap.
void output_data_callback(OutputCallbackState& state, std::span<float> samples) noexcept;

// A buffer underrun or overrun of the audio layer counts an xrun; any other error is
// printed and the first one is kept for the status.
void input_error_callback(EngineStats& stats, const audio::AudioError& error);
void output_error_callback(EngineStats& stats, const audio::AudioError& error);

}  // namespace zv
