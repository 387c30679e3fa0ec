#pragma once
// Standard output that cannot be written ends the program through its error report.

#include <string_view>

#include "routeprobe/console.h"
#include "routeprobe/probe_error.h"

namespace zv::routeprobe {

inline ProbeResult<void> print(Console& console, std::string_view text) {
  if (!console.write_out(text)) return text_error("failed to write to standard output");
  return {};
}

}  // namespace zv::routeprobe
