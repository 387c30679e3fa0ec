#pragma once
// A 32-bit float stream on one sink or source, on its own connection and main
// loop. The data callback runs on that loop's thread; so does the error
// callback, for an overrun or underrun, a removed device or a lost server.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio.h"
#include "platform/linux/pulse/render_target.h"

namespace zv::audio::pulse {

// What waits in the server when the request leaves the buffer size to the audio layer:
// the render stream's target adapts (render_target.h) and it is asked for more whenever
// half its target has been played, so it wakes twice per target. The capture side hands
// over 5 ms fragments, so a captured frame waits little before it reaches the ring: 10 ms
// fragments halve the capture thread's wake-ups but added 3.5 ms to the route, and more
// on a loaded machine.
inline constexpr std::uint32_t kCaptureFragmentMicroseconds = 5000;

zv::Expected<std::unique_ptr<Stream>, AudioError> build_pulse_input_stream(const std::string& client_name,
                                                                           const std::string& source,
                                                                           const StreamRequest& request,
                                                                           InputCallback data, ErrorCallback error);

// The clock the render target's steps are timed on, in microseconds, read on the stream's
// own thread; none: the monotonic clock.
using MicrosecondClock = std::function<std::uint64_t()>;

zv::Expected<std::unique_ptr<Stream>, AudioError> build_pulse_output_stream(const std::string& client_name,
                                                                            const std::string& sink,
                                                                            const StreamRequest& request,
                                                                            OutputCallback data, ErrorCallback error,
                                                                            MicrosecondClock clock = {});

}  // namespace zv::audio::pulse
