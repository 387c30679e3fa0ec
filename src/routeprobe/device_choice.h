#pragma once
// Which devices a run routes between: by name when the option gave a text,
// else the cable's capture side and a real output (a "hyperx" one first),
// else the host's defaults.

#include <memory>
#include <optional>
#include <string>

#include "platform/audio.h"
#include "routeprobe/probe_error.h"

namespace zv::routeprobe {

using DevicePtr = std::unique_ptr<audio::Device>;

// The first device of the flow whose name contains `text`, ignoring case.
ProbeResult<DevicePtr> find_device_by_name(audio::Host& host, const std::string& text, bool is_input);

ProbeResult<DevicePtr> choose_capture_device(audio::Host& host, const std::optional<std::string>& capture_text);
ProbeResult<DevicePtr> choose_render_device(audio::Host& host, const std::optional<std::string>& render_text);

}  // namespace zv::routeprobe
