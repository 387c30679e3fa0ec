/*
 * Runs one route from a capture device to a render device: checks both, joins their streams
 * through a sample ring, starts them, sleeps for the run time and tears them down. The capture
 * stream holds the ring's producer half and the render stream the consumer half, while a shared
 * reporting record collects the first stream failure and the count of repaired samples. Those two
 * are read only once both streams are gone.
 */
#include "routeprobe/routing_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "routeprobe/config_check.h"
#include "routeprobe/output.h"
#include "routeprobe/render_eq.h"
#include "routeprobe/streams.h"

namespace zv::routeprobe {
namespace {

ProbeResult<void> route_between(audio::Device& capture, audio::Device& render, std::uint64_t seconds,
                                RunContext& context) {
  auto capture_name = audio::device_name(capture);
  if (!capture_name) return probe_error(capture_name.error());
  if (auto p = print(context.console, "capture: " + *capture_name + "\n"); !p) return p;
  auto render_name = audio::device_name(render);
  if (!render_name) return probe_error(render_name.error());
  if (auto p = print(context.console, "render:  " + *render_name + "\n"); !p) return p;

  // Both configurations are checked before the ring or a stream exists, so a refusal here has
  // nothing to undo. The names are already printed by then, which shows the devices the refusal
  // concerns.
  auto capture_settings = check_default_config(capture, true);
  if (!capture_settings) return zv::Unexpected<ProbeError>(capture_settings.error());
  auto render_settings = check_default_config(render, false);
  if (!render_settings) return zv::Unexpected<ProbeError>(render_settings.error());

  // The check lets only one rate through, so the capture side's value holds for the render side
  // too.
  const std::uint32_t sample_rate = capture_settings->sample_rate;
  RenderEq eq = design_render_eq(sample_rate);
  // Two samples, left and right, for each frame of one second: 2 x 48000 = 96000. The 64-bit
  // factor makes the multiplication 64-bit as well.
  SampleRingHalves ring = new_sample_ring(std::uint64_t{2} * sample_rate);

  // Failure slot and counter are held by shared pointers, so this function can still read them
  // after the streams are destroyed.
  StreamReporting reporting{&context.console, std::make_shared<StreamFailure>(),
                            std::make_shared<std::atomic<std::uint64_t>>(0)};
  auto capture_stream = build_capture_stream(capture, *capture_settings, std::move(ring.producer), reporting);
  if (!capture_stream) {
    // No render stream has taken the consumer half yet, so it is given back here.
    release_ring_half(std::move(ring.consumer));
    return zv::Unexpected<ProbeError>(capture_stream.error());
  }
  // Declared after the capture stream, so every way out drops it first.
  auto render_stream = build_render_stream(render, *render_settings, std::move(ring.consumer), eq, reporting);
  if (!render_stream) return zv::Unexpected<ProbeError>(render_stream.error());

  // Capture starts first, so the ring can begin to fill before the render callback asks for
  // samples.
  if (auto started = (**capture_stream).start(); !started) return probe_error(started.error());
  if (auto started = (**render_stream).start(); !started) return probe_error(started.error());

  const std::string routing = "routing " + std::to_string(capture_settings->channels) + " ch @ " +
                              std::to_string(sample_rate) + " Hz -> " + std::to_string(render_settings->channels) +
                              " ch @ " + std::to_string(sample_rate) + " Hz for " + std::to_string(seconds) + "s\n";
  if (auto p = print(context.console, routing); !p) return p;
  if (auto p = print(context.console, "press Ctrl+C to stop\n"); !p) return p;

  // A run time of zero skips the wait: the streams start, the lines are printed and teardown
  // follows at once.
  if (seconds > 0) context.sleep(seconds);

  render_stream->reset();
  capture_stream->reset();
  // The capture thread has ended, so the count is final; a clean run writes nothing here.
  if (const std::uint64_t repaired = reporting.repaired->load(std::memory_order_relaxed); repaired > 0) {
    if (auto p = print(context.console, "captured samples repaired: " + std::to_string(repaired) + "\n"); !p) return p;
  }
  // A stream failure is looked at only after the wait and the repair count, so it does not shorten
  // the run, and a failed write above is returned in its place.
  if (auto failure = reporting.failure->first()) return probe_error(*failure);
  return {};
}

}  // namespace

void sleep_whole_seconds(std::uint64_t seconds) {
  // A day at a time: far inside what std::chrono::seconds can add to a clock.
  constexpr std::uint64_t kChunk = 86400;
  // 90000 seconds sleep as 86400 and then 3600; zero returns without sleeping.
  while (seconds > 0) {
    const std::uint64_t chunk = std::min(seconds, kChunk);
    std::this_thread::sleep_for(std::chrono::seconds(static_cast<std::chrono::seconds::rep>(chunk)));
    seconds -= chunk;
  }
}

// Owns both devices for the whole run. The streams are locals of route_between and are gone when
// it returns, so the devices are released after them, render first, with the result held until
// that is done.
ProbeResult<void> run_route(DevicePtr capture, DevicePtr render, std::uint64_t seconds, RunContext& context) {
  auto result = route_between(*capture, *render, seconds, context);
  render.reset();
  capture.reset();
  return result;
}

}  // namespace zv::routeprobe
