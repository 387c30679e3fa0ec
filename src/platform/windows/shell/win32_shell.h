#pragma once
// The desktop shell on plain Win32: one frameless window per configuration entry
// (its client area stays empty: the web view is not part of this build), the tray
// icon through Shell_NotifyIconW, the single-instance guard on a named mutex with a
// message to the first copy, and the event loop on the calling thread.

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

struct Win32ShellOptions {
  // Called once the application is built, in the first copy only.
  zv::MoveFunction<void(CallPort&)> on_built;
};

std::unique_ptr<shell::Shell> make_win32_shell(Win32ShellOptions options = {});

}  // namespace zv::win32
