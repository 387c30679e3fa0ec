/*
 * Reads the command line and writes to the standard streams, converting between UTF-8 and the
 * system's UTF-16 where Windows needs wide text.
 */
#include "platform/windows/console/windows_console.h"

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <algorithm>

#include "base/utf.h"

namespace zv::windows_console {

std::vector<std::string> arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  // A command line that cannot be split gives an empty list, the same as one without arguments.
  if (list == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    args.push_back(utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(list[i]))));
  }
  LocalFree(list);
  return args;
}

bool write(StdStream stream, std::string_view text) {
  HANDLE handle = GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console, which tells it from a file or a pipe.
  if (GetConsoleMode(handle, &mode)) {
    const std::u16string wide = utf8_to_utf16(text);
    std::size_t at = 0;
    while (at < wide.size()) {
      DWORD written = 0;
      // Long text goes out in pieces: 40000 units are offered as 16384, 16384 and 7232.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 16384));
      if (!WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(wide.data() + at), chunk, &written, nullptr) ||
          written == 0) {
        return false;
      }
      at += written;
    }
    return true;
  }
  std::size_t at = 0;
  while (at < text.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - at, 1 << 20));
    // A write that takes nothing counts as a failure, since the loop would otherwise never
    // advance.
    if (!WriteFile(handle, text.data() + at, chunk, &written, nullptr) || written == 0) return false;
    at += written;
  }
  return true;
}

}  // namespace zv::windows_console
