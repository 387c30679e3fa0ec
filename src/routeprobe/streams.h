#pragma once
// The capture and render streams of a run: the capture callback puts the left
// and right sample of every frame into the ring as one pair, the render
// callback (render_eq.h) takes pairs out. Error callbacks write one line each.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "realtime/sample_ring.h"
#include "platform/audio.h"
#include "routeprobe/config_check.h"
#include "routeprobe/console.h"
#include "routeprobe/probe_error.h"
#include "routeprobe/render_eq.h"

namespace zv::routeprobe {

struct CaptureState {
  SampleRingProducer producer;
  std::size_t channels = 1;
  // Counts the captured samples that were no sound and entered the ring as silence.
  std::shared_ptr<std::atomic<std::uint64_t>> repaired;
};

// Pushes (L, R) per frame, R = L on a one-channel stream; a pair that does not
// fit is lost whole, so left and right never trade places. A sample that is NaN,
// infinite or beyond kCapturedSampleLimit enters as silence and is counted.
void capture_callback(CaptureState& state, std::span<const float> in);

// The first stream error other than an overrun or underrun; the run ends with it.
class StreamFailure {
 public:
  void record(const audio::AudioError& error);
  std::optional<audio::AudioError> first() const;

 private:
  mutable std::mutex lock_;
  std::optional<audio::AudioError> first_;
};

// What the callbacks share with the run.
struct StreamReporting {
  Console* console = nullptr;
  std::shared_ptr<StreamFailure> failure;
  std::shared_ptr<std::atomic<std::uint64_t>> repaired;  // by the capture callback
};

void capture_error_callback(const StreamReporting& reporting, audio::AudioError error);
void render_error_callback(const StreamReporting& reporting, audio::AudioError error);

ProbeResult<std::unique_ptr<audio::Stream>> build_capture_stream(audio::Device& device, const StreamSettings& settings,
                                                                 SampleRingProducer producer,
                                                                 StreamReporting reporting);

ProbeResult<std::unique_ptr<audio::Stream>> build_render_stream(audio::Device& device, const StreamSettings& settings,
                                                                SampleRingConsumer consumer, RenderEq eq,
                                                                StreamReporting reporting);

}  // namespace zv::routeprobe
