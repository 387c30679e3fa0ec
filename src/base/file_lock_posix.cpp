#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/fd_write_posix.h"
#include "base/file_lock.h"

namespace zv {

namespace {

std::error_code errno_code(int code) { return {code, std::generic_category()}; }

// Another writer that keeps renaming new files over the name could keep this
// one waiting for ever; it gives up with the last answer after this many.
constexpr int kLockTries = 64;

// Our own holders keep the lock for one load, change and save. Anyone who may
// read the file may lock it too (Equalizer APO's config.txt is readable by
// every user), so the wait is bounded: one who keeps it longer gets the
// writer an error (EWOULDBLOCK), not a hang.
int lock_within_patience(int fd, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
}

}  // namespace

Expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& file, bool make_missing,
                                                      FinalLink link, std::chrono::milliseconds patience) {
  const int nofollow = link == FinalLink::refuse ? O_NOFOLLOW : 0;
  // Never blocking on a FIFO someone put at the name: it is refused below.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | nofollow;
  std::error_code last = errno_code(EAGAIN);
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    int fd = ::open(file.c_str(), flags);
    if (fd < 0 && errno == ENOENT && make_missing) {
      // Empty, and readable by everyone whatever the umask: only opening it is
      // needed to lock it, also for a copy of another user that finds it.
      fd = ::open(file.c_str(), flags | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) {
        (void)::fchmod(fd, 0644);
        give_to_folder_user(fd, file.parent_path());
      } else if (errno == EEXIST) continue;
    }
    if (fd < 0) return unexpected(errno_code(errno));
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      const int code = S_ISREG(held.st_mode) ? errno : EINVAL;
      ::close(fd);
      return unexpected(errno_code(code));
    }
    const int locked = lock_within_patience(fd, patience);
    // A file system without locks holds nothing; the write goes on as before.
    if (locked != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
      const int code = errno;
      ::close(fd);
      return unexpected(errno_code(code));
    }
    struct stat named {};
    const int looked = nofollow ? ::lstat(file.c_str(), &named) : ::stat(file.c_str(), &named);
    if (looked == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) return FileLock(fd);
    last = errno_code(looked == 0 ? EAGAIN : errno);
    ::close(fd);
    if (looked != 0 && errno == ENOENT && !make_missing) return unexpected(last);
  }
  return unexpected(last);
}

FileLock::~FileLock() {
  if (held_ >= 0) ::close(static_cast<int>(held_));
}

}  // namespace zv
