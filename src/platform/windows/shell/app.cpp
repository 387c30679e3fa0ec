/*
 * Runs the application's message loop and brings work from other threads onto it. A call is
 * wrapped as a closure, posted to the host window as a heap pointer, and run when the loop
 * dispatches that message. The single-instance guard is let go and taken back here too, and an
 * exit that cannot reach the loop is carried out on the spot.
 */
#include <variant>

#include "platform/shell_builtins.h"
#include "platform/windows/shell/internal.h"

namespace zv::win32 {

Expected<std::unique_ptr<shell::Window>, shell::ShellError> Win32App::make_window(const shell::WindowConfig& config) {
  auto made = std::make_unique<Win32Window>(*this, config);
  // A window whose making fails is destroyed here and never reaches the caller.
  if (auto status = made->make(); !status) return unexpected(status.error());
  return made;
}

shell::Status Win32App::release_single_instance() {
  if (guard_) CloseHandle(guard_);
  guard_ = nullptr;
  return {};
}

shell::Status Win32App::reclaim_single_instance() {
  if (guard_) return {};
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name(context().identifier).c_str());
  const DWORD error = GetLastError();
  // The guard is the mutex's existence, not its ownership. CreateMutexW returns a valid handle
  // even when the name exists, so that handle must be closed, or this copy would keep the other's
  // guard alive.
  if (!mutex || error == ERROR_ALREADY_EXISTS) {
    if (mutex) CloseHandle(mutex);
    return unexpected(shell::ShellError{"the single-instance guard is held by another copy"});
  }
  guard_ = mutex;
  return {};
}

// ---- Calls ------------------------------------------------------------------

void Win32App::call(std::string name, std::string args_json, shell::ReplySink sink) {
  // Returns without waiting for the answer; the strings and the sink move into the closure because
  // the caller's are gone by the time it runs.
  post_to_loop([this, name = std::move(name), args = std::move(args_json), sink = std::move(sink)]() mutable {
    route_call(std::move(name), args, "main", shell::Answer(std::move(sink)));
  });
}

// Events reach the test bridge's client whole, so this shell keeps no listeners.
void Win32App::answer_builtin_call(const std::string& window_label, const std::string& cmd, const json::Value& args,
                                   shell::Answer answer) {
  shell::answer_builtin(
      shell::BuiltinHost<Win32Window, std::monostate>{
          context(),
          window_label,
          nullptr,
          {},
          [this](std::string_view label) { return static_cast<Win32Window*>(window(label)); }},
      cmd, args, std::move(answer));
}

// ---- The loop ---------------------------------------------------------------

Win32App::Posted Win32App::hand_to_loop(zv::MoveFunction<void()> work) {
  if (!host_) return Posted::loop_ended;
  // The pointer travels in LPARAM and host_message frees it after running the work. When the post
  // is refused nobody receives it, so it is deleted here.
  auto* item = new zv::MoveFunction<void()>(std::move(work));
  if (!post_message(host_, kRunPosted, 0, reinterpret_cast<LPARAM>(item))) {
    delete item;
    return Posted::refused;
  }
  return Posted::yes;
}

void Win32App::exit_unreachable(int code) {
  deliver_exit_event(code);
  remove_tray_icon();
  // end_process does not return, so the line below is reached only when a replacement is set.
  if (!primitives_.end_process) end_process(code);
  primitives_.end_process(code);
}

Expected<int, shell::ShellError> Win32App::run_loop() {
  MSG message;
  int code = 0;
  while (true) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // Zero means WM_QUIT, whose wParam is the code given to PostQuitMessage. A failure is -1,
    // which counts as true, so it is tested apart; the loop then ends with code 0.
    if (got == 0) {
      code = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return code;
}

}  // namespace zv::win32
