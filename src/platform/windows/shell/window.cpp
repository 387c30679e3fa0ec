#include <algorithm>

#include "platform/windows/shell/internal.h"

namespace zv::win32 {
namespace {

// What the window says in place of its page: the page host is not part of this build.
constexpr const wchar_t* kNoPageHost = L"此版本不含页面宿主（WebView2），无法显示澜岑的页面。";
constexpr const wchar_t* kWindowClass = L"ZorvelinWindow";

int scaled(double logical, UINT dpi) { return static_cast<int>(logical * dpi / 96.0 + 0.5); }

}  // namespace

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

}  // namespace zv::win32
