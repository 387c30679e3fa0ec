#pragma once
// The desktop shell on plain Win32: one frameless window per configuration entry
// (the web view is not part of this build: its client area says so in one line),
// the tray icon through Shell_NotifyIconW, the single-instance guard on a named
// mutex with a message to the first copy, and the event loop on the calling thread.
// The exit steps (the exit event) run once, whichever way out comes first: the
// loop's end, the end of the session, or an exit request the loop cannot take,
// after which the process ends at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/move_function.h"
#include "platform/shell.h"

namespace zv::win32 {

// What a caller outside the page may reach of a built application: the page's
// calls and the events sent to the page.
class CallPort {
 public:
  virtual ~CallPort() = default;
  // Any thread. One call, as the page makes it: its name and its arguments as JSON
  // text, through the same built-in checks and command handler; the answer goes to
  // `sink`, from the event-loop thread or from a worker.
  virtual void call(std::string name, std::string args_json, shell::ReplySink sink) = 0;
  // Every event the application emits reaches `sink` on the event-loop thread.
  // Set once, before the loop runs.
  virtual void set_event_sink(zv::MoveFunction<void(const std::string& event, const std::string& payload)> sink) = 0;
};

// The system calls of the shell that tests must be able to refuse. Each one
// left empty is the system's own.
struct Win32Primitives {
  // PostMessageW; false when the system refused the message (a full queue).
  std::function<bool(void* window, unsigned message, std::uintptr_t wparam, std::intptr_t lparam)> post_message;
  // Shell_NotifyIconW with its NIM_ action and its NOTIFYICONDATAW.
  std::function<bool(unsigned long action, void* data)> notify_icon;
  // Ends the process at once with the code: end_process.
  std::function<void(int code)> end_process;
  // ShutdownBlockReasonCreate with the reason, ShutdownBlockReasonDestroy without one.
  std::function<void(void* window, const wchar_t* reason)> shutdown_block_reason;
};

struct Win32ShellOptions {
  // Called once the application is built, in the first copy only.
  zv::MoveFunction<void(CallPort&)> on_built;
  Win32Primitives primitives;
};

// Flushes standard output and error and ends the process at once with `code`,
// without the libraries' detach that ExitProcess runs: the engine's and the
// audio system's threads may still be running, and tearing their libraries down
// under them crashes the process at its very end now and then.
[[noreturn]] void end_process(int code);

std::unique_ptr<shell::Shell> make_win32_shell(Win32ShellOptions options = {});

}  // namespace zv::win32
