// Looks at the program's windows from outside it, for the journeys under wine:
//   window_probe TITLE   one JSON line about the first top-level window with exactly
//                        that title: {"found":true,"visible":..,"width":..,"height":..,
//                        "popup":..,"caption":..} (sizes of the whole window, in
//                        pixels), or {"found":false}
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
  const int length = GetWindowTextW(hwnd, text, 512);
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
  if (!args || count != 2) {
    std::fprintf(stderr, "usage: window_probe TITLE\n");
    return 2;
  }
  Search search{args[1]};
  EnumWindows(look, reinterpret_cast<LPARAM>(&search));
  if (!search.found) {
    std::printf("{\"found\":false}\n");
    return 0;
  }
  RECT r;
  GetWindowRect(search.found, &r);
  const LONG style = GetWindowLongW(search.found, GWL_STYLE);
  std::printf("{\"found\":true,\"visible\":%s,\"width\":%ld,\"height\":%ld,\"popup\":%s,\"caption\":%s}\n",
              IsWindowVisible(search.found) ? "true" : "false", r.right - r.left, r.bottom - r.top,
              (style & WS_POPUP) ? "true" : "false", (style & WS_CAPTION) == WS_CAPTION ? "true" : "false");
  return 0;
}
