#pragma once
// A lock that every process of ours sees, around a load, change and save of a
// file that more than one copy of the program writes (the normal copy and the
// elevated one, or two copies started at once): without it, the second save
// throws away what the first wrote.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "base/expected.h"
#include "base/file_write.h"

namespace zv {

// How long a writer waits for another holder of the lock before it gives up.
inline constexpr std::chrono::milliseconds kLockPatience{10000};

class FileLock {
 public:
  // Waits for the exclusive lock on `file`, made empty when missing and
  // `make_missing` (0644: it holds nothing, and anyone who may open it may
  // lock it; given to the user an elevated copy acts for as
  // give_to_folder_user says); a missing file is otherwise ENOENT. Anything but
  // a regular file is refused (EINVAL), and so is a link at the name when
  // `link` refuses one. Once held, the name still leads to the locked file: a
  // writer that replaced the file meanwhile (by a rename over it) is waited for
  // and the new file locked, so the file itself can be the lock of its own
  // replacement. Readers are never kept out (on Windows the lock is on a byte
  // far beyond the end of any file). A holder that keeps the lock beyond
  // kLockPatience gets the wait an error (EWOULDBLOCK; ERROR_LOCK_VIOLATION on
  // Windows): whoever may open the file may lock it.
  static Expected<FileLock, std::error_code> acquire(const std::filesystem::path& file, bool make_missing,
                                                     FinalLink link,
                                                     std::chrono::milliseconds patience = kLockPatience);

  FileLock(FileLock&& other) noexcept : held_(other.held_) { other.held_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t held) : held_(held) {}
  std::intptr_t held_ = -1;
};

}  // namespace zv
