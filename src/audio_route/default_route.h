#pragma once
// Switching the default playback device to the virtual cable and back, through
// the outside route program.

#include <ostream>
#include <string>
#include <string_view>

#include "audio_route/route_helper.h"
#include "audio_route/route_state.h"
#include "base/expected.h"

namespace zv {

inline constexpr std::string_view kCableNotFound =
    "没有找到 CABLE Input 或澜岑 VB-CABLE。请确认 VB-Audio Virtual Cable 已安装并启用，"
    "不要使用“澈星音频”的虚拟设备。";

// Prefixes of the diagnostic lines written to standard error; no route error
// ever reaches the page.
inline constexpr std::string_view kRouteNotChangedLine = "[zorvelin] default audio route was not changed: ";
inline constexpr std::string_view kRestoreFailedLine = "[zorvelin] failed to restore default audio device: ";

// Makes the cable the default playback device and saves the one it replaces.
// Does nothing while a device is saved, or when the default already is a cable
// or the product's own device.
Expected<void, std::string> route_to_cable(RouteHelper& helper, AudioRouteState& route);

// Sets the saved device back, at most once: the saved device is forgotten
// before the route program runs, whatever it answers. The file goes only when the
// device is back, so that a failure leaves a later run the way back.
Expected<void, std::string> restore_default_route(RouteHelper& helper, AudioRouteState& route);

// The exit-time restore: a failure becomes one diagnostic line and nothing else.
void restore_route_on_exit(RouteHelper& helper, AudioRouteState& route, std::ostream& diagnostics);

// At start-up, before anything can switch: when the file names a device that an
// earlier run saved and never gave back, and the default still is the cable (or
// the product's own device), sets that device back. The file is removed once the
// device is back, or when the user has chosen another default meanwhile; it stays
// when the route program fails, so a later start can try again.
Expected<void, std::string> restore_kept_route(RouteHelper& helper, AudioRouteState& route);

// restore_kept_route with a failure written as one diagnostic line.
void restore_kept_route_at_start(RouteHelper& helper, AudioRouteState& route, std::ostream& diagnostics);

}  // namespace zv
