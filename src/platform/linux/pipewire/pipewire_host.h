#pragma once
// The audio layer on a PipeWire daemon, natively (not through its PulseAudio service).
// Creating the host cannot fail: each call opens its own connection, so a missing daemon
// shows up as the HostUnavailable error of the call that needed it. Every stream runs on
// a connection and threads of its own.

#include <memory>
#include <string>

#include "platform/audio.h"

namespace zv::audio::pipewire {

// client_name is how the daemon lists this program's connections.
std::unique_ptr<Host> new_pipewire_host(std::string client_name);

}  // namespace zv::audio::pipewire
