/*
 * Turns one window configuration into a native top-level window and translates its messages into
 * shell events. make() works out style, DPI and place, then creates the window with the object's
 * own pointer attached, which procedure() uses to route messages to handle(). Messages thus reach
 * the object while make() is still running. hwnd_ is the shared state: it is set when creation
 * begins and cleared on destruction, and request() refuses work once it is empty. Steps given to
 * request() run later, on the event loop.
 */
#include <algorithm>

#include "platform/windows/shell/internal.h"
// After windows.h, which internal.h brings.
#include <shellscalingapi.h>

namespace zv::win32 {
namespace {

// What the window says in place of its page: the page host is not part of this build.
constexpr const wchar_t* kNoPageHost = L"此版本不含页面宿主（WebView2），无法显示澜岑的页面。";
constexpr const wchar_t* kWindowClass = L"ZorvelinWindow";

// For lengths of zero or more, adding 0.5 before the truncating cast rounds to the nearest pixel:
// 6 at 120 DPI is 7.5 and becomes 8, at 144 DPI it is 9.
int scaled(double logical, UINT dpi) { return static_cast<int>(logical * dpi / 96.0 + 0.5); }

// The DPI a per-monitor aware window has on that monitor; the system's where the
// monitor cannot say.
UINT monitor_dpi(HMONITOR monitor) {
  UINT x = 0, y = 0;
  if (monitor && SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x != 0) return x;
  return GetDpiForSystem();
}

// The first window's rectangle in pixels: sized for the monitor's DPI and kept
// inside its work area (a window larger than the work area gets the work area's
// size), centred there unless a place is given.
RECT place_in_work_area(int width, int height, std::optional<POINT> at, const RECT& work) {
  const LONG work_width = work.right - work.left, work_height = work.bottom - work.top;
  // The size is cut down before anything is placed, so that the upper bounds given to std::clamp
  // below never fall under the lower ones, which it requires. In a work area of 1920 by 1040, a
  // window of 800 by 600 is centred at 560, 220; asked to stand at x 1500 it is moved back to
  // 1120.
  width = static_cast<int>(std::min<LONG>(width, work_width));
  height = static_cast<int>(std::min<LONG>(height, work_height));
  LONG x = work.left + (work_width - width) / 2, y = work.top + (work_height - height) / 2;
  if (at) {
    x = std::clamp<LONG>(at->x, work.left, work.right - width);
    y = std::clamp<LONG>(at->y, work.top, work.bottom - height);
  }
  return RECT{x, y, x + width, y + height};
}

}  // namespace

// Returns null when the executable has no icon group. A returned icon is a private copy that its
// receiver has to destroy.
HICON program_icon(int size) {
  // The executable's icon is its first icon group, as Explorer shows it.
  LPWSTR first = nullptr;
  EnumResourceNamesW(
      nullptr, RT_GROUP_ICON,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) -> BOOL {
        // A name given as text lives only during the call.
        static std::wstring named;
        // A numbered resource carries its number in the pointer value itself, so it must not be
        // read as text; it is passed on unchanged.
        if (!IS_INTRESOURCE(name)) {
          named = name;
          name = named.data();
        }
        *reinterpret_cast<LPWSTR*>(found) = name;
        // Ends the enumeration at the first group. The enumeration then reports failure, so its
        // result is not looked at and `first` alone tells whether one was found.
        return FALSE;
      },
      reinterpret_cast<LONG_PTR>(&first));
  if (!first) return nullptr;
  // The common controls' loader scales a larger image down, which keeps the drawing
  // sharp; the import library of this build lacks it, so it is looked up.
  using LoadScaledDown = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
  // Looked up once per process. The library is never released, so the stored function pointer
  // stays valid.
  static const auto load_scaled_down = [] {
    HMODULE controls = LoadLibraryW(L"comctl32.dll");
    return controls ? reinterpret_cast<LoadScaledDown>(
                          reinterpret_cast<void*>(GetProcAddress(controls, "LoadIconWithScaleDown")))
                    : nullptr;
  }();
  HICON icon = nullptr;
  if (load_scaled_down && SUCCEEDED(load_scaled_down(GetModuleHandleW(nullptr), first, size, size, &icon))) return icon;
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), first, IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

HICON icon_from_image(const shell::Image& image) {
  // The buffer must hold exactly four bytes per pixel, 4096 for 32 by 32, because the copy below
  // trusts its length. The zero checks are needed as well: an empty image with an empty buffer
  // would pass the size test.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  // A negative height makes the bitmap top-down, so its rows lie in the order in which the loop
  // below writes them.
  header.bV5Height = -static_cast<LONG>(image.height);
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // Read as little-endian 32-bit values, these masks put blue first in memory, then green, red and
  // alpha. The loop therefore swaps red and blue: the bytes 10 20 30 FF become 30 20 10 FF.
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
  // CreateIconIndirect copies both bitmaps, so they are released here whether or not it succeeded.
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

shell::App& Win32Window::app() { return app_; }

// Success means only that the step was queued. The step gets the handle by value and not through
// this object, and the handle is tested again on the loop because the window may be closed in
// between.
shell::Status Win32Window::request(std::function<void(HWND)> step) {
  if (!hwnd_) return unexpected(shell::ShellError{"the window is gone"});
  HWND hwnd = hwnd_;
  app_.post_to_loop([hwnd, step = std::move(step)] {
    if (IsWindow(hwnd)) step(hwnd);
  });
  return {};
}

// For events whose outcome does not matter. A close request is delivered separately in handle(),
// which has to read the answer back from the event.
void Win32Window::raise(shell::WindowEvent::Kind kind) {
  shell::WindowEvent event(kind);
  app_.deliver_window_event(*this, event);
}

shell::Status Win32Window::make() {
  // The class is registered once and shared by later windows. A failure is remembered too, so each
  // later make() reports it again.
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    // A change of size redraws the whole client area; otherwise the centred line of text would
    // leave parts at its old position.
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
  // Sized for the DPI of the monitor it opens on: the one its given place lies on,
  // else the primary one, where a centred window goes.
  const bool placed = config_.x && config_.y && !config_.center;
  const UINT system_dpi = GetDpiForSystem();
  // The monitor has to be found before its DPI is known, so the place is first scaled by the
  // system's DPI and then again by the monitor's. With a system at 96 and a monitor at 144, x 1000
  // is looked up at pixel 1000 and placed at 1500, then held inside that monitor's work area.
  HMONITOR monitor = placed ? MonitorFromPoint(POINT{scaled(*config_.x, system_dpi), scaled(*config_.y, system_dpi)},
                                               MONITOR_DEFAULTTOPRIMARY)
                            : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  const UINT dpi = monitor_dpi(monitor);
  MONITORINFO monitor_info{};
  monitor_info.cbSize = sizeof monitor_info;
  // The whole primary screen stands in when the monitor gives no work area.
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (GetMonitorInfoW(monitor, &monitor_info)) work = monitor_info.rcWork;
  std::optional<POINT> at;
  if (placed) at = POINT{scaled(*config_.x, dpi), scaled(*config_.y, dpi)};
  const RECT place = place_in_work_area(scaled(config_.width, dpi), scaled(config_.height, dpi), at, work);
  const int x = place.left, y = place.top, width = place.right - place.left, height = place.bottom - place.top;
  hwnd_ = CreateWindowExW(ex_style, kWindowClass, wide(config_.title).c_str(), style, x, y, width, height, nullptr,
                          nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd_)
    return unexpected(shell::ShellError{"the window cannot be made (os error " + std::to_string(GetLastError()) + ")"});
  // Uses the DPI the window really got, which is known only after creation.
  set_icons(GetDpiForWindow(hwnd_));
  if (config_.visible) ShowWindow(hwnd_, config_.maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
  return {};
}

void Win32Window::set_icons(UINT dpi) {
  const auto& image = app_.context().default_window_icon;
  HICON big = icon_at_size(GetSystemMetricsForDpi(SM_CXICON, dpi), image);
  HICON small = icon_at_size(GetSystemMetricsForDpi(SM_CXSMICON, dpi), image);
  // The new icons are set before the earlier ones are destroyed, so the window never refers to a
  // destroyed handle. WM_SETICON does not pass ownership; this object keeps it.
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  // The window no longer uses the earlier ones.
  drop_icons();
  big_icon_ = big;
  small_icon_ = small;
}

void Win32Window::drop_icons() {
  if (big_icon_) DestroyIcon(big_icon_);
  if (small_icon_) DestroyIcon(small_icon_);
  // Cleared so that a second call destroys nothing twice.
  big_icon_ = small_icon_ = nullptr;
}

LRESULT CALLBACK Win32Window::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    // Stored before the pointer is read below, so WM_NCCREATE itself already reaches handle().
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    // The messages of the creation itself come before CreateWindowExW returns.
    static_cast<Win32Window*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE, and WM_NCDESTROY comes after
  // WM_DESTROY has cleared the pointer. Those get the system's default treatment.
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

// A case that breaks goes on to DefWindowProcW after its event; one that returns has dealt with
// the message completely.
LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  using Kind = shell::WindowEvent::Kind;
  switch (message) {
    case WM_CLOSE: {
      shell::WindowEvent event(Kind::close_requested);
      app_.deliver_window_event(*this, event);
      // DestroyWindow sends WM_DESTROY before it returns, so hwnd_ is already null afterwards.
      if (!event.close_prevented()) DestroyWindow(hwnd_);
      return 0;
    }
    case WM_DESTROY:
      // Raised while hwnd_ is still valid; only then is the object detached from the window. The
      // case must return, as the default call at the end would get a null handle.
      raise(Kind::destroyed);
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The system sends this after the query with the final decision: a zero wparam means that
      // the session goes on after all. Both outcomes are passed on.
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
      // Moving and resizing send their own messages at once, so the moved and resized events they
      // cause come before scale_changed.
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      set_icons(HIWORD(wparam));
      raise(Kind::scale_changed);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = GetDpiForWindow(hwnd_);
      // A limit that is not configured keeps the value the system filled in.
      if (config_.min_width) info->ptMinTrackSize.x = scaled(*config_.min_width, dpi);
      if (config_.min_height) info->ptMinTrackSize.y = scaled(*config_.min_height, dpi);
      if (config_.max_width) info->ptMaxTrackSize.x = scaled(*config_.max_width, dpi);
      if (config_.max_height) info->ptMaxTrackSize.y = scaled(*config_.max_height, dpi);
      if (!config_.decorations) keep_maximised_in_work_area(*info);
      // Runs after the configured minimum is in place, so that it can cut that one down too.
      keep_smallest_size_in_work_area(*info);
      return 0;
    }
    case WM_NCHITTEST:
      if (!config_.decorations && config_.resizable && !IsZoomed(hwnd_)) {
        // Screen coordinates are negative left of or above the primary monitor, so the halves are
        // read as signed: 0xFFF6 is -10, not 65526.
        POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
        RECT r;
        GetWindowRect(hwnd_, &r);
        const int edge = scaled(6, GetDpiForWindow(hwnd_));
        const bool left = p.x < r.left + edge, right = p.x >= r.right - edge;
        const bool top = p.y < r.top + edge, bottom = p.y >= r.bottom - edge;
        // Corners come before sides, because a point in a corner also meets the test of both its
        // sides.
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
  // BeginPaint also marks the area as painted; without it WM_PAINT would keep coming. It has the
  // background erased first, so the text lands on top of the fill.
  HDC dc = BeginPaint(hwnd_, &ps);
  RECT r;
  GetClientRect(hwnd_, &r);
  // Light text on a dark background, dark text on a light one.
  const shell::Rgba back = config_.background_color.value_or(shell::Rgba{0xFF, 0xFF, 0xFF, 0xFF});
  // The weights add up to 1000, so the limit is a brightness of 128 out of 255. Pure blue gives
  // 29,070 and counts as dark, while a grey of 128 gives exactly 128,000 and counts as light.
  const bool dark = back.red * 299 + back.green * 587 + back.blue * 114 < 128'000;
  SetTextColor(dc, dark ? RGB(0xE6, 0xE6, 0xE6) : RGB(0x20, 0x20, 0x20));
  SetBkMode(dc, TRANSPARENT);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  HFONT font = nullptr;
  // If the metrics cannot be read, the text is drawn in the font the device context already has.
  if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, GetDpiForWindow(hwnd_))) {
    font = CreateFontIndirectW(&metrics.lfMessageFont);
  }
  HGDIOBJ earlier = font ? SelectObject(dc, font) : nullptr;
  DrawTextW(dc, kNoPageHost, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (font) {
    // A font must not be deleted while it is selected, so the earlier one goes back first.
    SelectObject(dc, earlier);
    DeleteObject(font);
  }
  EndPaint(hwnd_, &ps);
}

void Win32Window::keep_smallest_size_in_work_area(MINMAXINFO& info) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  const RECT& work = monitor.rcWork;
  // A minimum of 800 at 192 DPI is 1600 pixels; on a work area 1366 wide it is lowered to 1366, so
  // the window can still fit.
  info.ptMinTrackSize.x = std::min<LONG>(info.ptMinTrackSize.x, work.right - work.left);
  info.ptMinTrackSize.y = std::min<LONG>(info.ptMinTrackSize.y, work.bottom - work.top);
}

void Win32Window::keep_maximised_in_work_area(MINMAXINFO& info) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  const RECT& work = monitor.rcWork;
  // The maximised position counts from the monitor's corner, not the desktop's: with a monitor
  // starting at 1920 and a work area at 1980, x is 60. Without this a frameless window would cover
  // the taskbar.
  info.ptMaxPosition = POINT{work.left - monitor.rcMonitor.left, work.top - monitor.rcMonitor.top};
  info.ptMaxSize = POINT{work.right - work.left, work.bottom - work.top};
}

}  // namespace zv::win32
