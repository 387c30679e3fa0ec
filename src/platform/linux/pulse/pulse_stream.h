#pragma once
// A 32-bit float stream on one sink or source, on a connection and main loop of its own
// or, for a render stream that follows a capture stream (below), the capture's. The data
// callback runs on that loop's thread; so does the error callback, for an overrun or
// underrun, a removed device or a lost server.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio.h"
#include "platform/linux/pulse/render_target.h"

namespace zv::audio::pulse {

// What waits in the server when the request leaves the buffer size to the audio layer:
// the render stream's target adapts (render_target.h); on its own it is asked for more
// whenever half its target has been played, so it wakes twice per target. The capture side hands
// over 5 ms fragments, so a captured frame waits little before it reaches the ring: 10 ms
// fragments halve the capture thread's wake-ups but added 3.5 ms to the route, and more
// on a loaded machine.
inline constexpr std::uint32_t kCaptureFragmentMicroseconds = 5000;

// A render stream built on a host while a capture stream of the same rate is open there,
// both at the adapter's own sizes, on a PulseAudio server (not PipeWire's service of it),
// follows it: its connection runs on the capture
// connection's main loop, so one thread serves both, and every captured fragment's
// wake-up also tops the render queue up to its target, so one wake-up moves audio both
// ways. The server's timing reports, with what the device played since at its measured
// pace (queue_reckoner.h), say how much is still queued; the server is asked to send
// requests of its own only this seldom, and a timer tops up when the capture brings
// nothing for three quarters of the target. The follower's connection carries its audio
// in its messages rather than in shared memory, whose every block written comes back as
// a release message, a wake-up of its own; the capture's keeps shared memory, which
// brings its fragments for the least work.
inline constexpr std::uint32_t kFollowingRequestMicroseconds = 100000;

// What pairs the streams of one host: the capture stream open now, if any.
class StreamPairing;
std::shared_ptr<StreamPairing> new_stream_pairing();

zv::Expected<std::unique_ptr<Stream>, AudioError> build_pulse_input_stream(const std::string& client_name,
                                                                           const std::string& source,
                                                                           const StreamRequest& request,
                                                                           InputCallback data, ErrorCallback error,
                                                                           std::shared_ptr<StreamPairing> pairing = {});

// The clock the render target's steps are timed on, in microseconds, read on the stream's
// own thread; none: the monotonic clock.
using MicrosecondClock = std::function<std::uint64_t()>;

zv::Expected<std::unique_ptr<Stream>, AudioError> build_pulse_output_stream(
    const std::string& client_name, const std::string& sink, const StreamRequest& request, OutputCallback data,
    ErrorCallback error, MicrosecondClock clock = {}, std::shared_ptr<StreamPairing> pairing = {});

}  // namespace zv::audio::pulse
