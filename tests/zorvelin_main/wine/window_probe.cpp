// Looks at the program's windows from outside it, for the journeys under wine:
//   window_probe TITLE   one JSON line about the first top-level window with exactly
//                        that title: {"found":true,"visible":..,"width":..,"height":..,
//                        "popup":..,"caption":..,"dialog":..,"left":..,"top":..,
//                        "right":..,"bottom":..,"work":[left,top,right,bottom]}
//                        (the whole window in pixels, the work area of its monitor;
//                        "dialog": a message box's class), or {"found":false}
//   window_probe --close TITLE       asks that window to close, then the same line
//   window_probe --restore TITLE     restores it from maximised, then the same line
//   window_probe --maximise TITLE    maximises it, then the same line
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

struct Search {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK look(HWND hwnd, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  wchar_t text[512];
  // The title as the system keeps it: GetWindowTextW would wait on every other
  // program's window, one that is just starting or blocked among them.
  const int length = InternalGetWindowText(hwnd, text, 512);
  if (length >= 0 && std::wstring(text, static_cast<std::size_t>(length)) == search->title) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  const std::wstring action = args && count == 3 ? args[1] : L"";
  if (!args ||
      !(count == 2 || (count == 3 && (action == L"--close" || action == L"--maximise" || action == L"--restore")))) {
    std::fprintf(stderr, "usage: window_probe [--close|--maximise|--restore] TITLE\n");
    return 2;
  }
  Search search{args[count - 1]};
  EnumWindows(look, reinterpret_cast<LPARAM>(&search));
  if (!search.found) {
    std::printf("{\"found\":false}\n");
    return 0;
  }
  HWND window = search.found;
  DWORD_PTR reply = 0;
  if (action == L"--close") SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 10000, &reply);
  if (action == L"--maximise") ShowWindow(window, SW_MAXIMIZE);
  if (action == L"--restore") ShowWindow(window, SW_RESTORE);
  RECT r;
  GetWindowRect(window, &r);
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  wchar_t class_name[64] = L"";
  GetClassNameW(window, class_name, 64);
  std::printf(
      "{\"found\":true,\"visible\":%s,\"width\":%ld,\"height\":%ld,\"popup\":%s,\"caption\":%s,"
      "\"dialog\":%s",
      IsWindowVisible(window) ? "true" : "false", r.right - r.left, r.bottom - r.top,
      (style & WS_POPUP) ? "true" : "false", (style & WS_CAPTION) == WS_CAPTION ? "true" : "false",
      std::wstring(class_name) == L"#32770" ? "true" : "false");
  {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    std::printf(",\"left\":%ld,\"top\":%ld,\"right\":%ld,\"bottom\":%ld,\"work\":[%ld,%ld,%ld,%ld]", r.left, r.top,
                r.right, r.bottom, work.left, work.top, work.right, work.bottom);
  }
  std::printf("}\n");
  return 0;
}
