/*
 * Reads the start of a file in pieces into a string sized for the maximum, then cuts it to what
 * arrived.
 */
#include <windows.h>

#include <algorithm>

#include "base/shared_file_read.h"

namespace zv {

Expected<std::string, int> read_file_prefix_shared(const std::filesystem::path& file, std::size_t max_bytes) {
  // Without these share flags the open would fail while a writer has the file open.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return unexpected(static_cast<int>(GetLastError()));
  std::string bytes(max_bytes, '\0');
  std::size_t filled = 0;
  while (filled < max_bytes) {
    DWORD got = 0;
    // At most 1 MiB a call, which also keeps the count within a DWORD: 2.5 MiB takes at least
    // three reads.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(max_bytes - filled, 1u << 20));
    if (!ReadFile(handle, bytes.data() + filled, want, &got, nullptr)) {
      const int error = static_cast<int>(GetLastError());
      CloseHandle(handle);
      return unexpected(error);
    }
    if (got == 0) break;
    filled += got;
  }
  CloseHandle(handle);
  bytes.resize(filled);
  return bytes;
}

}  // namespace zv
