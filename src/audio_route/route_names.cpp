/*
 * Looks for three fragments anywhere in the device name, ignoring case for the two Latin ones.
 */
#include "audio_route/route_names.h"

#include "base/unicode.h"

namespace zv {

bool is_cable_or_own_device(std::string_view name) {
  return contains_ignoring_case(name, "cable input") || name.find("澜岑") != std::string_view::npos ||
         contains_ignoring_case(name, "zorvelin");
}

}  // namespace zv
