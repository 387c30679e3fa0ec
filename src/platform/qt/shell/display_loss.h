#pragma once
// After the display is gone, Xlib ends the process (exit(1)) on the next call that
// touches the broken connection. The way out after display loss still closes the
// windows and the pages, so from then on Xlib's failed calls must simply fail.

namespace zv::qt {

// Event-loop thread, once the display is known to be gone.
void let_x11_calls_fail_quietly();

}  // namespace zv::qt
