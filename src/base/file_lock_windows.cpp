/*
 * Takes an exclusive lock on one byte of an opened file, then opens the name a second time and
 * compares the two file identities, so that a lock on a file replaced meanwhile is dropped and the
 * attempt starts over. The open handle carries the lock: it passes into the returned FileLock,
 * whose destructor closes it.
 */
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/file_lock.h"

namespace zv {

namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

constexpr int kLockTries = 64;

// Delete sharing lets a writer rename a new file over this one while the handle is open. With
// refuse_link the link itself is opened, so acquire sees its reparse attribute and not the
// target's.
HANDLE open_shared(const std::filesystem::path& file, DWORD access, DWORD disposition, bool refuse_link) {
  return CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | (refuse_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

Expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& file, bool make_missing,
                                                      FinalLink link, std::chrono::milliseconds patience) {
  const bool refuse = link == FinalLink::refuse;
  std::error_code last = {ERROR_SHARING_VIOLATION, std::system_category()};
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    HANDLE held = open_shared(file, GENERIC_READ, make_missing ? OPEN_ALWAYS : OPEN_EXISTING, refuse);
    if (held == INVALID_HANDLE_VALUE) return unexpected(last_error());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(held, &info)) {
      const std::error_code failed = last_error();
      CloseHandle(held);
      return unexpected(failed);
    }
    if (refuse && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      CloseHandle(held);
      return unexpected(std::error_code(ERROR_CANT_ACCESS_FILE, std::system_category()));
    }
    // Byte-range locks keep others from reading what they cover: the one byte
    // locked lies where no file of ours reaches.
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFFEu;
    where.OffsetHigh = 0x7FFFFFFFu;
    // Bounded as on POSIX: anyone who may read the file may lock it.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::milliseconds(1);
    // Failing at once instead of blocking keeps the wait within patience; the pauses grow 1, 2, 4,
    // 8 and then stay at 16 ms.
    while (!LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
      const std::error_code failed = last_error();
      if (failed.value() != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= deadline) {
        CloseHandle(held);
        return unexpected(failed);
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(16));
    }
    // Access 0 is enough to query the identity. The first handle stays open during the comparison,
    // so its file index cannot pass to another file.
    HANDLE named = open_shared(file, 0, OPEN_EXISTING, refuse);
    BY_HANDLE_FILE_INFORMATION now{};
    const bool same = named != INVALID_HANDLE_VALUE && GetFileInformationByHandle(named, &now) && same_file(info, now);
    if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
    if (same) return FileLock(reinterpret_cast<std::intptr_t>(held));
    last = last_error();
    CloseHandle(held);
  }
  return unexpected(last);
}

FileLock::~FileLock() {
  // A moved-from lock holds -1 and closes nothing; otherwise closing the handle lets the byte lock
  // go.
  if (held_ != -1) CloseHandle(reinterpret_cast<HANDLE>(held_));
}

}  // namespace zv
