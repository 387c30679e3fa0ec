#include "platform/windows/shell/win32_shell.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>
#include <typeindex>
#include <vector>

#include "base/utf.h"
#include "platform/shell_builtins.h"
#include "platform/shell_core.h"

namespace zv::win32 {
namespace {

constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT kTrayCallback = WM_APP + 2;
constexpr UINT kTrayIconId = 1;
constexpr UINT_PTR kTrayRetryTimer = 1;
// A refused tray icon is tried again after 1 s, then after twice as long each
// time, at most every 30 s: without it the user has no way to quit.
constexpr UINT kTrayRetryFirstMs = 1000;
constexpr UINT kTrayRetryLongestMs = 30'000;
// Shown by the system while a log-off or shut-down waits for the exit steps.
constexpr const wchar_t* kShutdownBlockReason = L"澜岑正在恢复默认播放设备";
// What the window says in place of its page: the page host is not part of this build.
constexpr const wchar_t* kNoPageHost = L"此版本不含页面宿主（WebView2），无法显示澜岑的页面。";
// What a second copy's WM_COPYDATA carries in dwData: its command line.
constexpr ULONG_PTR kSecondInstanceData = 0x5A56'0001;
constexpr const wchar_t* kWindowClass = L"ZorvelinWindow";
// How long a second copy looks for the first copy's host window, which the first
// copy makes right after it took the guard.
constexpr DWORD kFindFirstCopyMs = 10'000;

std::wstring wide(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// The guard and the host window are named after the identifier, so copies of
// other programs never meet.
std::wstring mutex_name(const std::string& identifier) { return L"Local\\" + wide(identifier) + L".instance"; }
std::wstring host_class(const std::string& identifier) { return L"ZorvelinHost." + wide(identifier); }

int scaled(double logical, UINT dpi) { return static_cast<int>(logical * dpi / 96.0 + 0.5); }

// An icon from RGBA pixels: a 32-bit top-down colour bitmap with its alpha, and an
// all-zero mask. Null when the image is not whole.
HICON icon_from_image(const shell::Image& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

class Win32App;

class Win32Window final : public shell::Window {
 public:
  Win32Window(Win32App& app, const shell::WindowConfig& config) : app_(app), label_(config.label), config_(config) {}
  ~Win32Window() override {
    if (brush_) DeleteObject(brush_);
    if (icon_) DestroyIcon(icon_);
  }

  shell::Status make();
  const std::string& label() const override { return label_; }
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

  HWND hwnd_ = nullptr;
  HBRUSH brush_ = nullptr;
  HICON icon_ = nullptr;
};

class Win32App final : public shell::CoreApp, public CallPort {
 public:
  Win32App(shell::ShellContext context, shell::BuilderParts parts, HANDLE guard, Win32Primitives primitives)
      : CoreApp(std::move(context), std::move(parts)), guard_(guard), primitives_(std::move(primitives)) {}

  shell::Status make_host();

  Expected<shell::Window*, shell::ShellError> create_window(const shell::WindowConfig& config) override {
    if (window(config.label)) return unexpected(shell::ShellError{"a window labelled " + config.label + " exists"});
    auto made = std::make_unique<Win32Window>(*this, config);
    if (auto status = made->make(); !status) return unexpected(status.error());
    windows_.push_back(std::move(made));
    return windows_.back().get();
  }
  shell::Window* window(std::string_view label) override {
    for (auto& w : windows_) {
      if (w->label() == label) return w.get();
    }
    return nullptr;
  }
  shell::Status create_tray(shell::TrayConfig config) override;
  bool tray_shown() const override { return tray_added_ && FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }
  shell::Status release_single_instance() override {
    if (guard_) CloseHandle(guard_);
    guard_ = nullptr;
    return {};
  }
  shell::Status reclaim_single_instance() override {
    if (guard_) return {};
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name(context().identifier).c_str());
    const DWORD error = GetLastError();
    if (!mutex || error == ERROR_ALREADY_EXISTS) {
      if (mutex) CloseHandle(mutex);
      return unexpected(shell::ShellError{"the single-instance guard is held by another copy"});
    }
    guard_ = mutex;
    return {};
  }
  Expected<int, shell::ShellError> run(shell::RunEventHandler on_event) override;

  void call(std::string name, std::string args_json, shell::ReplySink sink) override {
    post_to_loop([this, name = std::move(name), args = std::move(args_json), sink = std::move(sink)]() mutable {
      route_call(std::move(name), args, "main", shell::Answer(std::move(sink)));
    });
  }
  void set_event_sink(zv::MoveFunction<void(const std::string&, const std::string&)> sink) override {
    event_sink_ = std::move(sink);
  }

  Posted post_to_loop(zv::MoveFunction<void()> work) override {
    std::lock_guard lock(post_mutex_);
    if (stopped_ || !host_) return Posted::loop_ended;
    auto* item = new zv::MoveFunction<void()>(std::move(work));
    if (!post_message(host_, kRunPosted, 0, reinterpret_cast<LPARAM>(item))) {
      delete item;
      return Posted::refused;
    }
    return Posted::yes;
  }
  // Event-loop thread: the session ends (log-off, shut-down, or an installer's
  // Restart Manager closing the program). The system may end the process as soon
  // as the message is answered, so the exit steps run before that.
  void end_session(HWND hwnd, bool ending) {
    if (!ending) return;
    const bool blocking = ShutdownBlockReasonCreate(hwnd, kShutdownBlockReason) != FALSE;
    begin_exit(0);
    deliver_exit_event(exit_code());
    remove_tray_icon();
    if (blocking) ShutdownBlockReasonDestroy(hwnd);
    PostQuitMessage(exit_code());
  }

 protected:
  void quit_loop(int code) override { PostQuitMessage(code); }
  void deliver_event(const std::string& event, const std::string& payload_json) override {
    if (event_sink_) event_sink_(event, payload_json);
  }
  void answer_builtin_call(const std::string& window_label, const std::string& cmd, const json::Value& args,
                           shell::Answer answer) override;
  // A loop that cannot be reached would never end: the exit's clean-up runs
  // here, and the process ends at once.
  void exit_unreachable(int code) override { end_at_once(code); }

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
  void end_at_once(int code) {
    deliver_exit_event(code);
    remove_tray_icon();
    if (!primitives_.end_process) end_process(code);
    primitives_.end_process(code);
  }
  void add_or_retry_tray_icon();
  void remove_tray_icon();
  void tray_message(UINT mouse);
  void open_tray_menu();
  void second_instance(const COPYDATASTRUCT& data);
  void stop_posting() {
    std::lock_guard lock(post_mutex_);
    stopped_ = true;
  }

  HANDLE guard_ = nullptr;
  HWND host_ = nullptr;
  UINT taskbar_created_ = 0;
  zv::MoveFunction<void(const std::string&, const std::string&)> event_sink_;
  std::vector<std::unique_ptr<Win32Window>> windows_;
  std::optional<shell::TrayConfig> tray_;
  HICON tray_icon_ = nullptr;
  std::atomic<bool> tray_added_{false};
  UINT tray_retry_ms_ = kTrayRetryFirstMs;
  Win32Primitives primitives_;
  std::mutex post_mutex_;
  bool stopped_ = false;  // under post_mutex_
};

// ---- The window -------------------------------------------------------------

shell::App& Win32Window::app() { return app_; }

shell::Status Win32Window::request(std::function<void(HWND)> step) {
  if (!hwnd_) return unexpected(shell::ShellError{"the window is gone"});
  HWND hwnd = hwnd_;
  app_.post_to_loop([hwnd, step = std::move(step)] {
    if (IsWindow(hwnd)) step(hwnd);
  });
  return {};
}

void Win32Window::raise(shell::WindowEvent::Kind kind) {
  shell::WindowEvent event(kind);
  app_.deliver_window_event(*this, event);
}

shell::Status Win32Window::make() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &Win32Window::procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.lpszClassName = kWindowClass;
    return RegisterClassExW(&window_class) != 0;
  }();
  if (!registered) return unexpected(shell::ShellError{"the window class cannot be registered"});
  if (config_.background_color) {
    const shell::Rgba c = *config_.background_color;
    brush_ = CreateSolidBrush(RGB(c.red, c.green, c.blue));
  }
  // Without decorations the window is a plain popup: the page draws its own title
  // bar, and the edges still resize it (WM_NCHITTEST below).
  DWORD style = config_.decorations ? WS_OVERLAPPEDWINDOW : (WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  if (!config_.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!config_.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
  DWORD ex_style = config_.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (config_.always_on_top) ex_style |= WS_EX_TOPMOST;
  const UINT dpi = GetDpiForSystem();
  const int width = scaled(config_.width, dpi), height = scaled(config_.height, dpi);
  int x = config_.x ? scaled(*config_.x, dpi) : CW_USEDEFAULT;
  int y = config_.y ? scaled(*config_.y, dpi) : CW_USEDEFAULT;
  if (config_.center || !config_.x || !config_.y) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    x = area.left + std::max(0L, (area.right - area.left - width) / 2);
    y = area.top + std::max(0L, (area.bottom - area.top - height) / 2);
  }
  hwnd_ = CreateWindowExW(ex_style, kWindowClass, wide(config_.title).c_str(), style, x, y, width, height, nullptr,
                          nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd_)
    return unexpected(shell::ShellError{"the window cannot be made (os error " + std::to_string(GetLastError()) + ")"});
  if (const auto& image = app_.context().default_window_icon) icon_ = icon_from_image(*image);
  if (icon_) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  }
  if (config_.visible) ShowWindow(hwnd_, config_.maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
  return {};
}

LRESULT CALLBACK Win32Window::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    // The messages of the creation itself come before CreateWindowExW returns.
    static_cast<Win32Window*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  using Kind = shell::WindowEvent::Kind;
  switch (message) {
    case WM_CLOSE: {
      shell::WindowEvent event(Kind::close_requested);
      app_.deliver_window_event(*this, event);
      if (!event.close_prevented()) DestroyWindow(hwnd_);
      return 0;
    }
    case WM_DESTROY:
      raise(Kind::destroyed);
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      app_.end_session(hwnd_, wparam != FALSE);
      return 0;
    case WM_ACTIVATE:
      raise(LOWORD(wparam) == WA_INACTIVE ? Kind::unfocused : Kind::focused);
      break;
    case WM_MOVE:
      raise(Kind::moved);
      break;
    case WM_SIZE:
      raise(Kind::resized);
      break;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      raise(Kind::scale_changed);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = GetDpiForWindow(hwnd_);
      if (config_.min_width) info->ptMinTrackSize.x = scaled(*config_.min_width, dpi);
      if (config_.min_height) info->ptMinTrackSize.y = scaled(*config_.min_height, dpi);
      if (config_.max_width) info->ptMaxTrackSize.x = scaled(*config_.max_width, dpi);
      if (config_.max_height) info->ptMaxTrackSize.y = scaled(*config_.max_height, dpi);
      if (!config_.decorations) keep_maximised_in_work_area(*info);
      return 0;
    }
    case WM_NCHITTEST:
      if (!config_.decorations && config_.resizable && !IsZoomed(hwnd_)) {
        POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
        RECT r;
        GetWindowRect(hwnd_, &r);
        const int edge = scaled(6, GetDpiForWindow(hwnd_));
        const bool left = p.x < r.left + edge, right = p.x >= r.right - edge;
        const bool top = p.y < r.top + edge, bottom = p.y >= r.bottom - edge;
        if (top && left) return HTTOPLEFT;
        if (top && right) return HTTOPRIGHT;
        if (bottom && left) return HTBOTTOMLEFT;
        if (bottom && right) return HTBOTTOMRIGHT;
        if (left) return HTLEFT;
        if (right) return HTRIGHT;
        if (top) return HTTOP;
        if (bottom) return HTBOTTOM;
      }
      // Without its page the window has no title bar of its own: it moves by any
      // point of its client area.
      if (!config_.decorations && DefWindowProcW(hwnd_, message, wparam, lparam) == HTCLIENT) return HTCAPTION;
      break;
    case WM_PAINT:
      paint();
      return 0;
    case WM_ERASEBKGND:
      if (brush_) {
        RECT r;
        GetClientRect(hwnd_, &r);
        FillRect(reinterpret_cast<HDC>(wparam), &r, brush_);
        return 1;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Win32Window::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  RECT r;
  GetClientRect(hwnd_, &r);
  // Light text on a dark background, dark text on a light one.
  const shell::Rgba back = config_.background_color.value_or(shell::Rgba{0xFF, 0xFF, 0xFF, 0xFF});
  const bool dark = back.red * 299 + back.green * 587 + back.blue * 114 < 128'000;
  SetTextColor(dc, dark ? RGB(0xE6, 0xE6, 0xE6) : RGB(0x20, 0x20, 0x20));
  SetBkMode(dc, TRANSPARENT);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  HFONT font = nullptr;
  if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, GetDpiForWindow(hwnd_))) {
    font = CreateFontIndirectW(&metrics.lfMessageFont);
  }
  HGDIOBJ earlier = font ? SelectObject(dc, font) : nullptr;
  DrawTextW(dc, kNoPageHost, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (font) {
    SelectObject(dc, earlier);
    DeleteObject(font);
  }
  EndPaint(hwnd_, &ps);
}

void Win32Window::keep_maximised_in_work_area(MINMAXINFO& info) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  const RECT& work = monitor.rcWork;
  info.ptMaxPosition = POINT{work.left - monitor.rcMonitor.left, work.top - monitor.rcMonitor.top};
  info.ptMaxSize = POINT{work.right - work.left, work.bottom - work.top};
}

// ---- The host window: posted work, the tray and the second copies' messages --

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
    tray_message(LOWORD(lparam));
    return 0;
  }
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (!data || data->dwData != kSecondInstanceData) return FALSE;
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

// An add the taskbar refused, or one that timed out although the icon came,
// leaves an icon or not: the one of this id is removed first, so no ghost stays
// beside the new one. Refused again, it is tried later, less often each time.
void Win32App::add_or_retry_tray_icon() {
  remove_tray_icon();
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = host_;
  data.uID = kTrayIconId;
  data.uFlags = NIF_MESSAGE | NIF_TIP | (tray_icon_ ? NIF_ICON : 0);
  data.uCallbackMessage = kTrayCallback;
  data.hIcon = tray_icon_;
  const std::wstring tip = wide(tray_->tooltip).substr(0, std::size(data.szTip) - 1);
  std::copy(tip.begin(), tip.end(), data.szTip);
  tray_added_ = notify_icon(NIM_ADD, data);
  if (tray_added_) {
    tray_retry_ms_ = kTrayRetryFirstMs;
    return;
  }
  SetTimer(host_, kTrayRetryTimer, tray_retry_ms_, nullptr);
  tray_retry_ms_ = std::min(tray_retry_ms_ * 2, kTrayRetryLongestMs);
}

void Win32App::remove_tray_icon() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = host_;
  data.uID = kTrayIconId;
  notify_icon(NIM_DELETE, data);
  tray_added_ = false;
}

shell::Status Win32App::create_tray(shell::TrayConfig config) {
  if (tray_) return unexpected(shell::ShellError{"the tray icon exists"});
  tray_ = std::move(config);
  if (tray_->icon) tray_icon_ = icon_from_image(*tray_->icon);
  // Without a taskbar now the icon comes when it starts (TaskbarCreated), or
  // with a later try.
  add_or_retry_tray_icon();
  return {};
}

void Win32App::tray_message(UINT mouse) {
  using Event = shell::TrayIconEvent;
  std::optional<Event> event;
  bool menu = false;
  switch (mouse) {
    case WM_LBUTTONUP:
      event = Event{Event::Kind::click, Event::Button::left, Event::ButtonState::released};
      menu = tray_->menu_on_left_click;
      break;
    case WM_LBUTTONDBLCLK:
      event = Event{Event::Kind::double_click, Event::Button::left, Event::ButtonState::released};
      break;
    case WM_MBUTTONUP:
      event = Event{Event::Kind::click, Event::Button::middle, Event::ButtonState::released};
      break;
    case WM_RBUTTONUP:
      event = Event{Event::Kind::click, Event::Button::right, Event::ButtonState::released};
      menu = true;
      break;
    default:
      return;
  }
  if (tray_->on_icon_event) tray_->on_icon_event(*this, *event);
  if (menu && !tray_->menu.empty()) open_tray_menu();
}

void Win32App::open_tray_menu() {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (std::size_t i = 0; i < tray_->menu.size(); ++i) {
    const shell::MenuItem& item = tray_->menu[i];
    AppendMenuW(menu, MF_STRING | (item.enabled ? 0 : MF_GRAYED), i + 1, wide(item.text).c_str());
  }
  POINT at;
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its owner is in front.
  SetForegroundWindow(host_);
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, host_, nullptr));
  PostMessageW(host_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (chosen >= 1 && chosen <= tray_->menu.size() && tray_->on_menu_event) {
    const std::string id = tray_->menu[chosen - 1].id;
    tray_->on_menu_event(*this, id);
  }
}

// ---- Calls ------------------------------------------------------------------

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

Expected<int, shell::ShellError> Win32App::run(shell::RunEventHandler on_event) {
  std::optional<shell::ShellError> setup_error;
  start_run(std::move(on_event), setup_error);
  MSG message;
  int code = 0;
  while (true) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (setup_error) return unexpected(*setup_error);
  const int exit_code = settle_exit_code(code);
  deliver_exit_event(exit_code);
  stop_posting();
  if (tray_) remove_tray_icon();
  return exit_code;
}

// ---- The builder and the second copy -----------------------------------------

// Hands this copy's command line and working folder to the first copy's host
// window. The first copy makes that window just after taking the guard, so it is
// looked for a while before giving up.
void hand_over(const std::string& identifier) {
  const std::wstring class_name = host_class(identifier);
  HWND first = nullptr;
  const ULONGLONG until = GetTickCount64() + kFindFirstCopyMs;
  while (!(first = FindWindowW(class_name.c_str(), nullptr)) && GetTickCount64() < until) Sleep(50);
  if (!first) return;
  std::string text;
  std::vector<wchar_t> folder(MAX_PATH * 4);
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  if (length > 0 && length < folder.size()) text = narrow(std::wstring_view(folder.data(), length));
  text.push_back('\0');
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; args && i < count; ++i) {
    text += narrow(args[i]);
    text.push_back('\0');
  }
  if (args) LocalFree(args);
  COPYDATASTRUCT data{};
  data.dwData = kSecondInstanceData;
  data.cbData = static_cast<DWORD>(text.size());
  data.lpData = text.data();
  // The first copy may bring its window to the front: the user started this one.
  DWORD first_process = 0;
  GetWindowThreadProcessId(first, &first_process);
  AllowSetForegroundWindow(first_process);
  DWORD_PTR result = 0;
  SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &result);
}

class Win32Builder final : public shell::CoreBuilder {
 public:
  explicit Win32Builder(Win32ShellOptions& options) : options_(options) {}

  Expected<shell::BuiltApp, shell::ShellError> build(shell::ShellContext context) override {
    HANDLE guard = nullptr;
    if (wants_single_instance()) {
      guard = CreateMutexW(nullptr, FALSE, mutex_name(context.identifier).c_str());
      const DWORD error = GetLastError();
      // Access denied: the mutex exists and belongs to a copy of higher integrity
      // (an elevated one), which runs all the same.
      if (!guard && error == ERROR_ACCESS_DENIED) {
        hand_over(context.identifier);
        return shell::BuiltApp{};
      }
      if (guard && error == ERROR_ALREADY_EXISTS) {
        CloseHandle(guard);
        hand_over(context.identifier);
        return shell::BuiltApp{};
      }
      if (!guard) {
        return unexpected(
            shell::ShellError{"the single-instance guard cannot be made (os error " + std::to_string(error) + ")"});
      }
    }
    // Owned by nobody: the application lives until the process ends.
    auto* app = new Win32App(std::move(context), std::move(parts_), guard, options_.primitives);
    if (auto made = app->make_host(); !made) return unexpected(made.error());
    if (options_.on_built) options_.on_built(*app);
    return shell::BuiltApp{app};
  }

 private:
  Win32ShellOptions& options_;
};

class Win32Shell final : public shell::Shell {
 public:
  explicit Win32Shell(Win32ShellOptions options) : options_(std::move(options)) {}
  std::unique_ptr<shell::Builder> create_builder() override { return std::make_unique<Win32Builder>(options_); }

 private:
  Win32ShellOptions options_;
};

}  // namespace

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);
}

std::unique_ptr<shell::Shell> make_win32_shell(Win32ShellOptions options) {
  return std::make_unique<Win32Shell>(std::move(options));
}

}  // namespace zv::win32
