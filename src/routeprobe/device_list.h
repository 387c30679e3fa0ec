#pragma once
// The inventory: the default devices, then every input and output device with
// its default stream configuration, on standard output.

#include "platform/audio.h"
#include "routeprobe/console.h"
#include "routeprobe/probe_error.h"

namespace zv::routeprobe {

// "2 ch @ 48000 Hz F32", or "no default config".
std::string config_text(const zv::Expected<audio::StreamConfig, audio::AudioError>& config);

ProbeResult<void> print_device_list(audio::Host& host, Console& console);

}  // namespace zv::routeprobe
