#include <algorithm>

#include "platform/windows/shell/internal.h"

namespace zv::win32 {

shell::Status Win32App::make_host() {
  const std::wstring class_name = host_class(context().identifier);
  WNDCLASSEXW host{};
  host.cbSize = sizeof host;
  host.lpfnWndProc = &Win32App::host_procedure;
  host.hInstance = GetModuleHandleW(nullptr);
  host.lpszClassName = class_name.c_str();
  if (!RegisterClassExW(&host)) return unexpected(shell::ShellError{"the host window class cannot be registered"});
  // A hidden top-level window rather than a message-only one: the tray menu needs a
  // window that can come to the foreground, and a second copy finds it by class.
  HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, class_name.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
  if (!hwnd) return unexpected(shell::ShellError{"the host window cannot be made"});
  {
    std::lock_guard lock(post_mutex_);
    host_ = hwnd;
  }
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // An elevated copy still hears a second copy started without elevation, the
  // taskbar's restart, and the clicks on its icon, which the taskbar sends from
  // below its integrity level.
  ChangeWindowMessageFilterEx(hwnd, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
  ChangeWindowMessageFilterEx(hwnd, kTrayCallback, MSGFLT_ALLOW, nullptr);
  if (taskbar_created_) ChangeWindowMessageFilterEx(hwnd, taskbar_created_, MSGFLT_ALLOW, nullptr);
  return {};
}

LRESULT CALLBACK Win32App::host_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->host_message(hwnd, message, wparam, lparam);
}

LRESULT Win32App::host_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunPosted) {
    std::unique_ptr<zv::MoveFunction<void()>> work(reinterpret_cast<zv::MoveFunction<void()>*>(lparam));
    (*work)();
    return 0;
  }
  if (message == kTrayCallback) {
    tray_message(LOWORD(lparam), wparam);
    return 0;
  }
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    // A copy that is ending takes no second start: that one waits for it to end.
    if (!data || data->dwData != kSecondInstanceData || exiting()) return FALSE;
    second_instance(*data);
    return TRUE;
  }
  if (taskbar_created_ != 0 && message == taskbar_created_) {
    // The taskbar started again (Explorer restarted): its icons are gone.
    if (tray_) {
      tray_retry_ms_ = kTrayRetryFirstMs;
      add_or_retry_tray_icon();
    }
    return 0;
  }
  if (message == WM_DPICHANGED) {
    if (tray_) {
      tray_retry_ms_ = kTrayRetryFirstMs;
      add_or_retry_tray_icon();
    }
    return 0;
  }
  if (message == WM_TIMER && wparam == kTrayRetryTimer) {
    KillTimer(hwnd, kTrayRetryTimer);
    if (tray_ && !tray_added_) add_or_retry_tray_icon();
    return 0;
  }
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION) {
    end_session(hwnd, wparam != FALSE);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The message: the working folder, then each argument, each ended by a NUL, in UTF-8.
void Win32App::second_instance(const COPYDATASTRUCT& data) {
  std::string_view text(static_cast<const char*>(data.lpData), data.cbData);
  std::vector<std::string> fields;
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    fields.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (fields.empty()) return;
  std::string folder = std::move(fields.front());
  fields.erase(fields.begin());
  deliver_second_instance(std::move(fields), std::move(folder));
}

// Every top-level window hears it, the host and the main window one after the other:
// the exit steps run at the first, and no answer comes before they are done. The loop
// ends once each window has answered: a window left unanswered would hold the
// session's end until the system gives up on the program.
void Win32App::end_session(HWND hwnd, bool ending) {
  if (!ending) return;
  begin_exit(0);
  deliver_exit_event(exit_code());
  remove_tray_icon();
  if (std::find(session_answered_.begin(), session_answered_.end(), hwnd) == session_answered_.end()) {
    session_answered_.push_back(hwnd);
  }
  auto answered = [this](HWND window) {
    return !window || std::find(session_answered_.begin(), session_answered_.end(), window) != session_answered_.end();
  };
  if (!answered(host_)) return;
  for (const auto& window : windows()) {
    if (!answered(static_cast<Win32Window*>(window.get())->handle())) return;
  }
  PostQuitMessage(exit_code());
}

// The reason belongs to the main window, whose title and icon the system shows beside
// it; it is kept from the window's own thread, as the system asks.
void Win32App::set_shutdown_reason(std::optional<std::string> reason) {
  if (!host_) return;
  if (GetWindowThreadProcessId(host_, nullptr) != GetCurrentThreadId()) {
    post_to_loop([this, reason = std::move(reason)]() mutable { set_shutdown_reason(std::move(reason)); });
    return;
  }
  const HWND main = windows().empty() ? nullptr : static_cast<Win32Window*>(windows().front().get())->handle();
  HWND window = main ? main : host_;
  if (primitives_.shutdown_block_reason) {
    const std::wstring text = reason ? wide(*reason) : std::wstring();
    primitives_.shutdown_block_reason(window, reason ? text.c_str() : nullptr);
    return;
  }
  if (reason) {
    ShutdownBlockReasonCreate(window, wide(*reason).c_str());
  } else {
    ShutdownBlockReasonDestroy(window);
  }
}

}  // namespace zv::win32
