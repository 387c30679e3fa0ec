#pragma once
// A request from the system to end (SIGTERM at log-out or shutdown, SIGINT, SIGHUP)
// becomes an exit request of the event loop, so the program ends the way the tray's
// quit item ends it: the playback device is set back and the page's storage written.

#include <functional>

namespace zv::qt {

// Once per process, on the event-loop thread, after the application exists.
void on_termination_request(std::function<void()> request_exit);

}  // namespace zv::qt
