/*
 * Builds the two ends of a route: an input stream whose callback turns each block into left/right
 * pairs for a sample ring, and an output stream whose callback passes its ring end to
 * render_callback. Each ring end moves into the callback that uses it, so it belongs to one
 * stream. What the run needs to know travels through the shared pointers in StreamReporting:
 * repaired samples are added to an atomic counter, and the first serious stream error is kept
 * under a mutex.
 */
#include "routeprobe/streams.h"

#include <string>

#include "base/flush_denormals.h"
#include "realtime/captured_sample.h"

namespace zv::routeprobe {
namespace {

// An overrun or underrun is printed but not recorded, so it does not become the run's failure.
// Either target may be null and is then skipped.
void write_stream_error(const StreamReporting& reporting, std::string_view prefix, const audio::AudioError& error) {
  if (error.kind != audio::ErrorKind::Xrun && reporting.failure) reporting.failure->record(error);
  if (reporting.console) reporting.console->write_err(std::string(prefix) + error.text() + "\n");
}

audio::StreamRequest request_for(const StreamSettings& settings) {
  return audio::StreamRequest{settings.channels, settings.sample_rate, std::nullopt};
}

}  // namespace

void capture_callback(CaptureState& state, std::span<const float> in) {
  if (in.empty()) return;
  const std::size_t channels = state.channels;
  std::uint64_t repaired = 0;
  // A sample that is no sound would stay in the sections' state for the rest of the run:
  // it enters the ring as silence, as in the engine, and is counted for the run's report.
  std::size_t start = 0;
  // Channels must be at least 1, because start advances by it. Three channels and eight samples
  // give pairs from 0 and 3, then leave start at 6 with two samples for the tail below.
  for (; start + channels <= in.size(); start += channels) {
    const float left = repair_captured_sample(in[start], repaired);
    // One channel reuses the repaired left value, so a bad sample is counted once.
    const float pair[2] = {left, channels >= 2 ? repair_captured_sample(in[start + 1], repaired) : left};
    state.producer.push_frame(pair, 2);
  }
  // The layer hands whole frames; a short last frame of two or more samples
  // still gives its pair, a single sample there is left out.
  if (in.size() - start >= 2) {
    const float pair[2] = {repair_captured_sample(in[start], repaired),
                           repair_captured_sample(in[start + 1], repaired)};
    state.producer.push_frame(pair, 2);
  }
  // One add per block; relaxed order is enough for a plain count that guards no other data.
  if (repaired > 0 && state.repaired) state.repaired->fetch_add(repaired, std::memory_order_relaxed);
}

void StreamFailure::record(const audio::AudioError& error) {
  std::scoped_lock lock(lock_);
  // Later errors are dropped, so the one that came first is what the run sees.
  if (!first_) first_ = error;
}

std::optional<audio::AudioError> StreamFailure::first() const {
  std::scoped_lock lock(lock_);
  return first_;
}

void capture_error_callback(const StreamReporting& reporting, audio::AudioError error) {
  write_stream_error(reporting, "input stream error: ", error);
}

void render_error_callback(const StreamReporting& reporting, audio::AudioError error) {
  write_stream_error(reporting, "output stream error: ", error);
}

ProbeResult<std::unique_ptr<audio::Stream>> build_capture_stream(audio::Device& device, const StreamSettings& settings,
                                                                 SampleRingProducer producer,
                                                                 StreamReporting reporting) {
  CaptureState state{std::move(producer), settings.channels, reporting.repaired};
  auto stream = device.build_input_stream(
      request_for(settings),
      [state = std::move(state), flushed = false](std::span<const float> in) mutable {
        // Done in the first block, not while building, because the floating-point mode belongs to
        // a thread and the callback may run on another one.
        if (!flushed) {
          flush_denormals_to_zero();
          flushed = true;
        }
        capture_callback(state, in);
      },
      [reporting](audio::AudioError error) { capture_error_callback(reporting, std::move(error)); });
  if (!stream) return probe_error(stream.error());
  return std::move(*stream);
}

ProbeResult<std::unique_ptr<audio::Stream>> build_render_stream(audio::Device& device, const StreamSettings& settings,
                                                                SampleRingConsumer consumer, RenderEq eq,
                                                                StreamReporting reporting) {
  RenderState state{std::move(consumer), settings.channels, eq};
  auto stream = device.build_output_stream(
      request_for(settings),
      [state = std::move(state), flushed = false](std::span<float> out) mutable {
        if (!flushed) {
          flush_denormals_to_zero();
          flushed = true;
        }
        render_callback(state, out);
      },
      [reporting](audio::AudioError error) { render_error_callback(reporting, std::move(error)); });
  if (!stream) return probe_error(stream.error());
  return std::move(*stream);
}

}  // namespace zv::routeprobe
