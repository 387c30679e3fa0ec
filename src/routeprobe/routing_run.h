#pragma once
// The routing run: names both devices, checks their default configurations,
// builds and starts capture then render, sleeps the run time, and drops render
// before capture; then, when the capture repaired any samples, says how many
// ("captured samples repaired: N"). Devices are released render first, after every
// stream.

#include <cstdint>
#include <functional>

#include "routeprobe/console.h"
#include "routeprobe/device_choice.h"
#include "routeprobe/probe_error.h"

namespace zv::routeprobe {

// Sleeps whole seconds, up to 2^64 - 1 of them, in chunks the clock can hold.
void sleep_whole_seconds(std::uint64_t seconds);

struct RunContext {
  Console& console;
  std::function<void(std::uint64_t seconds)> sleep = sleep_whole_seconds;
};

// A stream error other than an overrun or underrun during the run time makes
// the run fail with that error once the run time is over.
ProbeResult<void> run_route(DevicePtr capture, DevicePtr render, std::uint64_t seconds, RunContext& context);

}  // namespace zv::routeprobe
