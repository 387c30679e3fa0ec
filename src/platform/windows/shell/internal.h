#pragma once
// The pieces of the Win32 shell and how they refer to one another: the windows
// (window.cpp), the hidden host window that takes posted work, the second copies'
// messages and the session's end (host.cpp), the tray icon (tray.cpp), the
// application's calls and loop (app.cpp) and the builder (shell.cpp).

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf.h"
#include "base/wide_text.h"
#include "platform/shell_core.h"
#include "platform/windows/shell/win32_shell.h"

namespace zv::win32 {

constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT kTrayCallback = WM_APP + 2;
constexpr UINT kTrayIconId = 1;
constexpr UINT_PTR kTrayRetryTimer = 1;
// A refused tray icon is tried again after 1 s, then after twice as long each
// time, at most every 30 s: without it the user has no way to quit.
constexpr UINT kTrayRetryFirstMs = 1000;
constexpr UINT kTrayRetryLongestMs = 30'000;
// What a second copy's WM_COPYDATA carries in dwData: its command line.
constexpr ULONG_PTR kSecondInstanceData = 0x5A56'0001;

// The guard and the host window are named after the identifier, so copies of
// other programs never meet.
inline std::wstring mutex_name(const std::string& identifier) { return L"Local\\" + wide(identifier) + L".instance"; }
inline std::wstring host_class(const std::string& identifier) { return L"ZorvelinHost." + wide(identifier); }

// An icon from RGBA pixels: a 32-bit top-down colour bitmap with its alpha, and an
// all-zero mask. Null when the image is not whole.
HICON icon_from_image(const shell::Image& image);

// The program's icon at `size` pixels, from the sizes of the executable's icon
// resource (the nearest larger one scaled down); null without that resource.
HICON program_icon(int size);

// An icon of `size` pixels for the DPI in use: the program's own, else the image
// (whatever its size), else none.
inline HICON icon_at_size(int size, const std::optional<shell::Image>& image) {
  if (HICON icon = program_icon(size)) return icon;
  return image ? icon_from_image(*image) : nullptr;
}

class Win32App;

class Win32Window final : public shell::Window {
 public:
  Win32Window(Win32App& app, const shell::WindowConfig& config) : app_(app), label_(config.label), config_(config) {}
  ~Win32Window() override {
    if (brush_) DeleteObject(brush_);
    drop_icons();
  }

  shell::Status make();
  const std::string& label() const override { return label_; }
  HWND handle() const { return hwnd_; }
  shell::App& app() override;
  shell::Status minimize() override {
    return request([](HWND w) { ShowWindow(w, SW_MINIMIZE); });
  }
  shell::Status unminimize() override {
    return request([](HWND w) {
      if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
    });
  }
  shell::Status show() override {
    return request([](HWND w) { ShowWindow(w, SW_SHOW); });
  }
  shell::Status hide() override {
    return request([](HWND w) { ShowWindow(w, SW_HIDE); });
  }
  shell::Status set_focus() override {
    return request([](HWND w) {
      SetForegroundWindow(w);
      SetFocus(w);
    });
  }
  void toggle_maximize() {
    (void)request([](HWND w) { ShowWindow(w, IsZoomed(w) ? SW_RESTORE : SW_MAXIMIZE); });
  }
  void close() {
    (void)request([](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); });
  }
  void start_dragging() {
    (void)request([](HWND w) {
      ReleaseCapture();
      SendMessageW(w, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    });
  }

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  shell::Status request(std::function<void(HWND)> step);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void raise(shell::WindowEvent::Kind kind);

  Win32App& app_;
  std::string label_;
  shell::WindowConfig config_;
  void paint();
  // A frameless window maximised covers the whole monitor, the taskbar too: it
  // keeps to the work area of the monitor it is on.
  void keep_maximised_in_work_area(MINMAXINFO& info);
  // A smallest size larger than the monitor's work area would push the window
  // off it whenever the user resizes it.
  void keep_smallest_size_in_work_area(MINMAXINFO& info);
  // The title bar's and the taskbar's icons, drawn for the window's DPI.
  void set_icons(UINT dpi);
  void drop_icons();

  HWND hwnd_ = nullptr;
  HBRUSH brush_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
};

class Win32App final : public shell::CoreApp, public CallPort {
 public:
  Win32App(shell::ShellContext context, shell::BuilderParts parts, HANDLE guard, Win32Primitives primitives)
      : CoreApp(std::move(context), std::move(parts)), guard_(guard), primitives_(std::move(primitives)) {}

  shell::Status make_host();

  shell::Status create_tray(shell::TrayConfig config) override;
  bool tray_shown() const override { return tray_added_ && FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }
  shell::Status release_single_instance() override;
  shell::Status reclaim_single_instance() override;

  void call(std::string name, std::string args_json, shell::ReplySink sink) override;
  void set_event_sink(zv::MoveFunction<void(const std::string&, const std::string&)> sink) override {
    event_sink_ = std::move(sink);
  }

  // Event-loop thread: the session ends (log-off, shut-down, or an installer's
  // Restart Manager closing the program). The system may end the process as soon
  // as the message is answered, so the exit steps run before that.
  void end_session(HWND hwnd, bool ending);
  void set_shutdown_reason(std::optional<std::string> reason) override;

 protected:
  Posted hand_to_loop(zv::MoveFunction<void()> work) override;
  Expected<int, shell::ShellError> run_loop() override;
  void quit_loop(int code) override { PostQuitMessage(code); }
  Expected<std::unique_ptr<shell::Window>, shell::ShellError> make_window(const shell::WindowConfig& config) override;
  // The icon goes with the program.
  void run_ended() override {
    if (tray_) remove_tray_icon();
  }
  void deliver_event(const std::string& event, const std::string& payload_json) override {
    if (event_sink_) event_sink_(event, payload_json);
  }
  void answer_builtin_call(const std::string& window_label, const std::string& cmd, const json::Value& args,
                           shell::Answer answer) override;
  // A loop that cannot be reached would never end: the exit's clean-up runs
  // here, and the process ends at once.
  void exit_unreachable(int code) override;

 private:
  static LRESULT CALLBACK host_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT host_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  bool post_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (primitives_.post_message) return primitives_.post_message(window, message, wparam, lparam);
    return PostMessageW(window, message, wparam, lparam) != FALSE;
  }
  bool notify_icon(DWORD action, NOTIFYICONDATAW& data) {
    if (primitives_.notify_icon) return primitives_.notify_icon(action, &data);
    return Shell_NotifyIconW(action, &data) != FALSE;
  }
  void add_or_retry_tray_icon();
  void remove_tray_icon();
  void tray_message(UINT mouse, WPARAM wparam);
  // At the icon's place when the taskbar gave one, else at the pointer.
  void open_tray_menu(std::optional<POINT> anchor);
  void second_instance(const COPYDATASTRUCT& data);

  HANDLE guard_ = nullptr;
  HWND host_ = nullptr;
  std::vector<HWND> session_answered_;  // the windows that had the session's end
  UINT taskbar_created_ = 0;
  zv::MoveFunction<void(const std::string&, const std::string&)> event_sink_;
  std::optional<shell::TrayConfig> tray_;
  HICON tray_icon_ = nullptr;
  std::atomic<bool> tray_added_{false};
  bool tray_version_4_ = false;
  UINT tray_retry_ms_ = kTrayRetryFirstMs;
  Win32Primitives primitives_;
};

}  // namespace zv::win32
