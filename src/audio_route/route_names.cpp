#include "audio_route/route_names.h"

#include <string>

namespace zv {

namespace {

// Both needles are ASCII, and the only characters beyond ASCII whose full lower
// case holds ASCII are U+212A (to "k", absent from both) and U+0130 (to "i"
// followed by U+0307, which no "i" of the needles allows): lowering ASCII alone
// finds exactly what full Unicode lower-casing would.
bool lower_contains(std::string_view name, std::string_view needle) {
  std::string lowered(name);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered.find(needle) != std::string::npos;
}

}  // namespace

bool is_cable_or_own_device(std::string_view name) {
  return lower_contains(name, "cable input") || name.find("澜岑") != std::string_view::npos ||
         lower_contains(name, "zorvelin");
}

}  // namespace zv
