#pragma once
// The audio layer on a PulseAudio server. Creating the host cannot fail: each
// call opens its own connection, so a missing server shows up as the
// HostUnavailable error of the call that needed it. Every stream runs on a
// threaded main loop of its own, but for a render stream that follows the capture
// stream open on the same host (pulse_stream.h).

#include <memory>
#include <string>

#include "platform/audio.h"

namespace zv::audio::pulse {

// client_name is how the server lists this program's connections.
std::unique_ptr<Host> new_pulse_host(std::string client_name);

}  // namespace zv::audio::pulse
