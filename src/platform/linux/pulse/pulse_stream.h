#pragma once
// A 32-bit float stream on one sink or source, on its own connection and main
// loop. The data callback runs on that loop's thread; so does the error
// callback, for an overrun or underrun, a removed device or a lost server.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio.h"

namespace zv::audio::pulse {

// What waits in the server when the request leaves the buffer size to the audio layer.
// The render stream starts at its floor, 10 ms queued, and grows by 5 ms after an
// underrun (at most once a second, the time a new target takes to fill) up to 30 ms; a
// minute without one brings it 5 ms back, as a sound server adapts its own latency. It
// is asked for more whenever half its target has been played, so it wakes twice per
// target. The capture side hands over 5 ms fragments, so a captured frame waits little
// before it reaches the ring (10 ms fragments added 2.5 ms to the route on average).
inline constexpr std::uint32_t kRenderFloorMicroseconds = 10000;
inline constexpr std::uint32_t kRenderStepMicroseconds = 5000;
inline constexpr std::uint32_t kRenderCeilingMicroseconds = 30000;
inline constexpr std::uint64_t kRenderQuietMicroseconds = 60000000;
inline constexpr std::uint64_t kRenderSettleMicroseconds = 1000000;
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
