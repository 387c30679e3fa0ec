#pragma once
// A 32-bit float stream on one sink or source, on a connection of its own. The data
// callback runs on that connection's real-time data thread; so does the error callback,
// for a removed device or a lost daemon.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio.h"

namespace zv::audio::pipewire {

// The graph's period each stream asks for when the request leaves the buffer size to the
// audio layer, rounded up to a power of two frames (256 at 48 kHz, 5.3 ms): the render
// stream fills one period per cycle and a captured frame waits at most one before it
// reaches the engine. The graph runs at the smallest period any of its nodes asks for.
inline constexpr std::uint32_t kRenderPeriodMicroseconds = 5000;
inline constexpr std::uint32_t kCapturePeriodMicroseconds = 5000;
// A stream that misses a cycle of the graph (its thread woke too late; the device played
// silence for it, or what it would have captured is lost) reports an xrun and asks for a
// period 5 ms longer, at most once a second and up to 10 ms (512 frames at 48 kHz): a
// longer period gives its thread that much longer to answer. A minute without a miss
// brings it back a step. What the render stream asks for in force is its render target.
inline constexpr std::uint32_t kPeriodStepMicroseconds = 5000;
inline constexpr std::uint32_t kPeriodCeilingMicroseconds = 10000;
inline constexpr std::uint64_t kPeriodSettleMicroseconds = 1000000;
inline constexpr std::uint64_t kPeriodQuietMicroseconds = 60000000;

// The frames a stream asks for as its period at `rate`: the graph runs periods of a power
// of two frames, the largest not above the smallest any node asks for, so what is asked
// for is the power of two at or above `microseconds`.
constexpr std::uint32_t period_frames(std::uint32_t rate, std::uint32_t microseconds) {
  return std::bit_ceil(
      std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t(rate) * microseconds / 1000000)));
}

zv::Expected<std::unique_ptr<Stream>, AudioError> build_pipewire_input_stream(const std::string& client_name,
                                                                              const std::string& node_name,
                                                                              const StreamRequest& request,
                                                                              InputCallback data, ErrorCallback error);

zv::Expected<std::unique_ptr<Stream>, AudioError> build_pipewire_output_stream(const std::string& client_name,
                                                                               const std::string& node_name,
                                                                               const StreamRequest& request,
                                                                               OutputCallback data,
                                                                               ErrorCallback error);

}  // namespace zv::audio::pipewire
