#pragma once
// The audio layer on WASAPI, in shared mode. Creating the host cannot fail: each
// call joins COM and asks the audio system afresh, so a missing audio service
// shows up as the error of the call that needed it. Devices hold their endpoint
// id, never an interface, so a device may be used on any thread.

#include <memory>

#include "platform/audio.h"

namespace zv::audio::wasapi {

std::unique_ptr<Host> new_wasapi_host();

}  // namespace zv::audio::wasapi
