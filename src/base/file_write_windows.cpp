#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <vector>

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

std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  // Without write access to the data, only appending: the system puts every write
  // at the current end of the file, which the C library's append mode (a seek,
  // then a write) does not do for two writers at once.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  // Wine places an append at the end it found before writing, so two writers can
  // land on the same place. An exclusive lock of one byte far past any content
  // (reading the data needs no lock there) puts the writers of every process in
  // turn; the read access is what a lock asks of the handle.
  OVERLAPPED turn{};
  turn.OffsetHigh = 0x7FFFFFFF;
  const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != FALSE;
  std::error_code failed;
  while (!bytes.empty() && !failed) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) failed = last_error();
    bytes.remove_prefix(written);
  }
  if (locked) UnlockFileEx(file, 0, 1, 0, &turn);
  if (!CloseHandle(file) && !failed) failed = last_error();
  return failed;
}

std::error_code append_to_own_file(const std::filesystem::path& path, std::string_view bytes,
                                   std::uint64_t start_again_at) {
  // The temporary folder is the user's own on Windows: only a reparse point in
  // the file's place is refused.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return {ERROR_CANT_ACCESS_FILE, std::system_category()};
    const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (size >= start_again_at) {
      HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (file == INVALID_HANDLE_VALUE) return last_error();
      std::error_code failed;
      if (!SetEndOfFile(file)) failed = last_error();
      if (!CloseHandle(file) && !failed) failed = last_error();
      if (failed) return failed;
    }
  }
  return append_to_file(path, bytes);
}

std::error_code create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  return write_all_and_close(file, bytes);
}

std::FILE* create_new_for_writing(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    _doserrno = static_cast<unsigned long>(GetLastError());
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    _doserrno = ERROR_TOO_MANY_OPEN_FILES;
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) {
    _doserrno = ERROR_TOO_MANY_OPEN_FILES;
    _close(fd);
  }
  return stream;
}

std::FILE* open_for_writing(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"wb"); }

std::FILE* open_for_writing(const std::filesystem::path& path, FinalLink link) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (link == FinalLink::refuse && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    _doserrno = ERROR_CANT_ACCESS_FILE;
    return nullptr;
  }
  return _wfopen(path.c_str(), L"wb");
}

FileHold::FileHold(std::FILE* writing) {
  if (writing == nullptr) return;
  // A second handle of the file that shares no deletion: DeleteFileW of it fails
  // while it is open.
  const HANDLE original = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(writing)));
  HANDLE copy = nullptr;
  if (original == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return;
  }
  held_ = reinterpret_cast<std::intptr_t>(copy);
}

void FileHold::release() {
  if (held_ != -1) CloseHandle(reinterpret_cast<HANDLE>(held_));
  held_ = -1;
}

void remove_abandoned_files(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& ours) {
  const std::filesystem::path where = folder.empty() ? std::filesystem::path(L".") : folder;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((where / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    const std::filesystem::path entry(found.cFileName);
    const std::u8string name = entry.u8string();
    if (!ours(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()))) continue;
    // Refused while a writer has it open: only the abandoned ones go.
    DeleteFileW((where / entry).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

int last_file_error() { return static_cast<int>(_doserrno); }

// An elevated copy on Windows is the user itself: what it makes is the user's already.
void give_to_folder_user(const std::filesystem::path&) {}

std::error_code create_folders(const std::filesystem::path& folder) {
  // The C library's folder calls report errno values, which are no Windows error
  // numbers: the folders are made here with the system's own call.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    if (GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  if (missing.empty()) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return {ERROR_ALREADY_EXISTS, std::system_category()};
    }
    return {};
  }
  for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
    if (CreateDirectoryW(p->c_str(), nullptr)) continue;
    const DWORD error = GetLastError();
    // Made by someone else in between.
    const DWORD attributes = GetFileAttributesW(p->c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      continue;
    }
    return {static_cast<int>(error), std::system_category()};
  }
  return {};
}

bool is_final_link_refusal(const std::error_code& error) {
  return error == std::error_code(ERROR_CANT_ACCESS_FILE, std::system_category());
}

}  // namespace zv
