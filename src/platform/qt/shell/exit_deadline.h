#pragma once
// Once the program is asked to end, it ends within a bounded time. Chromium's threads
// can block for ever in Xlib after the display went away (its GPU thread waits for a
// reply that never comes), and the orderly shut-down joins them: a hung copy keeps
// the single-instance guard and the cable as the default device.

#include <chrono>
#include <functional>

namespace zv::qt {

// Once per process, before the first request to end can arrive. From the first arm
// on, the process has `limit` to end by itself; after it, `last_resort` runs on the
// deadline's own thread with the armed exit code, and the process ends with it.
void install_exit_deadline(std::chrono::milliseconds limit, std::function<void(int code)> last_resort);

// Any thread. The first arm counts; later ones change nothing.
void arm_exit_deadline(int code);

// The same from a signal handler: async-signal-safe, with exit code 0.
void arm_exit_deadline_from_signal();

}  // namespace zv::qt
