#pragma once
// Managed flag: when set, closing the main window ends the program instead of
// hiding it. Set once by the tray's quit item; only touched on the event-loop
// thread, atomic because managed states are reachable from every thread.

#include <atomic>

namespace zv::app {

struct WindowCloseState {
  std::atomic<bool> close_allowed{false};
};

}  // namespace zv::app
