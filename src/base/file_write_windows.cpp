#include <windows.h>

#include <cstdlib>

#include "base/file_write.h"

namespace zv {

namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::error_code write_all_and_close(HANDLE file, std::string_view bytes) {
  std::error_code failed;
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
      failed = last_error();
      break;
    }
    bytes.remove_prefix(written);
  }
  if (!CloseHandle(file) && !failed) failed = last_error();
  return failed;
}

}  // namespace

std::error_code append_to_existing_file(const std::filesystem::path& path, std::string_view bytes, FinalLink link) {
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (link == FinalLink::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  if (link == FinalLink::refuse) {
    // Opened as the link itself, not its target: a reparse point is refused here.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
      const std::error_code failed = last_error();
      CloseHandle(file);
      return failed;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      CloseHandle(file);
      return {ERROR_CANT_ACCESS_FILE, std::system_category()};
    }
  }
  return write_all_and_close(file, bytes);
}

std::error_code create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  return write_all_and_close(file, bytes);
}

std::FILE* open_for_writing(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"wb"); }

int last_file_error() { return static_cast<int>(_doserrno); }

bool is_final_link_refusal(const std::error_code& error) {
  return error == std::error_code(ERROR_CANT_ACCESS_FILE, std::system_category());
}

}  // namespace zv
