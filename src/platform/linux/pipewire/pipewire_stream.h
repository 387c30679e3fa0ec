#pragma once
// A 32-bit float stream on one sink or source, on a connection of its own. The data
// callback runs on that connection's real-time data thread; so does the error callback,
// for a removed device or a lost daemon.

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
