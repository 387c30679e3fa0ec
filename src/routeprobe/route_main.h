#pragma once
// routeprobe's top level: --list anywhere gives the listing; otherwise the
// capture and render devices are chosen and routed for the run time.

#include <span>
#include <string>

#include "platform/audio.h"
#include "routeprobe/probe_error.h"
#include "routeprobe/routing_run.h"

namespace zv::routeprobe {

ProbeResult<void> route_main(std::span<const std::string> args, audio::Host& host, RunContext& context);

// Runs route_main and turns its outcome into the exit code, writing
// "Error: {debug form}" on standard error for a failure.
int routeprobe_entry(std::span<const std::string> args, audio::Host& host, RunContext& context);

}  // namespace zv::routeprobe
