#pragma once

#include <string_view>

namespace zv {

// True when the default playback device named `name` already is a virtual cable
// or the product's own device, so that switching would gain nothing.
bool is_cable_or_own_device(std::string_view name);

}  // namespace zv
