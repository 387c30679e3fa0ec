#pragma once

#include <string_view>

namespace zv {

// Writes `line` and a line break to standard error and flushes it. Best effort: a GUI
// process may have no standard error at all.
void write_stderr_line(std::string_view line);

}  // namespace zv
