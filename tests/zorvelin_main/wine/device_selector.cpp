// Stands in for Equalizer APO's DeviceSelector.exe in the journeys of the program:
// writes its working folder and the number of its arguments to "selector-ran.txt"
// in that folder, then ends with 3 (the finishing mode must not look at the code).
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char**) {
  wchar_t folder[MAX_PATH * 2];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH * 2, folder);
  if (length == 0 || length >= MAX_PATH * 2) return 2;
  std::wstring marker(folder, length);
  marker += L"\\selector-ran.txt";
  FILE* out = _wfopen(marker.c_str(), L"wb");
  if (!out) return 2;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, folder, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, folder, static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
  std::fprintf(out, "%s\n%d\n", text.c_str(), argc - 1);
  std::fclose(out);
  return 3;
}
