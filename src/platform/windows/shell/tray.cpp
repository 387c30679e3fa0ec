#include <algorithm>

#include "platform/windows/shell/internal.h"

namespace zv::win32 {

// An add the taskbar refused, or one that timed out although the icon came,
// leaves an icon or not: the one of this id is removed first, so no ghost stays
// beside the new one. Refused again, it is tried later, less often each time.
void Win32App::add_or_retry_tray_icon() {
  remove_tray_icon();
  // Drawn for the DPI in use now: the host window is on the primary monitor, as
  // the notification area is, and it is added again when that scale changes.
  if (tray_->icon) {
    if (tray_icon_) DestroyIcon(tray_icon_);
    tray_icon_ = icon_at_size(GetSystemMetricsForDpi(SM_CXSMICON, GetDpiForWindow(host_)), tray_->icon);
  }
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
    // The current behaviour of the notification area: the menu is asked for with
    // WM_CONTEXTMENU (the keyboard's too) at the icon's place. A taskbar that
    // refuses it keeps the old messages.
    data.uVersion = NOTIFYICON_VERSION_4;
    tray_version_4_ = notify_icon(NIM_SETVERSION, data);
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
  // Without a taskbar now the icon comes when it starts (TaskbarCreated), or
  // with a later try.
  add_or_retry_tray_icon();
  return {};
}

// With version 4 the low word of lparam is the message and wparam the icon's
// place; before it lparam is the message alone.
void Win32App::tray_message(UINT mouse, WPARAM wparam) {
  using Event = shell::TrayIconEvent;
  std::optional<Event> event;
  bool menu = false;
  std::optional<POINT> anchor;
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
      // Version 4 follows the release with WM_CONTEXTMENU, where the menu opens.
      menu = !tray_version_4_;
      break;
    case WM_CONTEXTMENU:
      if (!tray_version_4_) return;
      menu = true;
      anchor = POINT{static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam))};
      break;
    default:
      return;
  }
  if (event && tray_->on_icon_event) tray_->on_icon_event(*this, *event);
  if (menu && !tray_->menu.empty()) open_tray_menu(anchor);
}

void Win32App::open_tray_menu(std::optional<POINT> anchor) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (std::size_t i = 0; i < tray_->menu.size(); ++i) {
    const shell::MenuItem& item = tray_->menu[i];
    AppendMenuW(menu, MF_STRING | (item.enabled ? 0 : MF_GRAYED), i + 1, wide(item.text).c_str());
  }
  POINT at;
  if (anchor) {
    at = *anchor;
  } else {
    GetCursorPos(&at);
  }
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

}  // namespace zv::win32
