#pragma once
// A 32-bit float stream on one sink or source, on its own connection and main
// loop. The data callback runs on that loop's thread; so does the error
// callback, for an overrun or underrun, a removed device or a lost server.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio.h"

namespace zv::audio::pulse {

// What waits in the server, chosen by measuring the engine's route cable -> headphones on
// the test server (bench/engine_route.sh --load 1.5): the render stream keeps about 15 ms
// queued, enough to ride over the 10 ms a loaded machine may hold back even a real-time
// thread (at 10 ms such a stall emptied the queue and was heard as a gap; 15 ms adds
// about 5 ms to the route); the capture side hands over 5 ms fragments, so a
// captured frame waits little before it reaches the ring (10 ms fragments added 5 ms to
// the route, 2.5 ms ones saved nothing more and woke the streams twice as often).
// Used when the request leaves the buffer size to the audio layer.
inline constexpr std::uint32_t kRenderBufferMicroseconds = 15000;
inline constexpr std::uint32_t kCaptureFragmentMicroseconds = 5000;

zv::Expected<std::unique_ptr<Stream>, AudioError> build_pulse_input_stream(const std::string& client_name,
                                                                           const std::string& source,
                                                                           const StreamRequest& request,
                                                                           InputCallback data, ErrorCallback error);

zv::Expected<std::unique_ptr<Stream>, AudioError> build_pulse_output_stream(const std::string& client_name,
                                                                            const std::string& sink,
                                                                            const StreamRequest& request,
                                                                            OutputCallback data, ErrorCallback error);

}  // namespace zv::audio::pulse
