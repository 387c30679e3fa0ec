#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/expected.h"
#include "base/fd_write_posix.h"
#include "base/file_replace.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int code) { return {code, std::generic_category()}; }
std::error_code last_error() { return errno_code(errno); }

// The file a chain of links at `file` leads to; the name itself when it is none.
Expected<fs::path, std::error_code> resolve_links(fs::path file, FinalLink link) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
      if (errno == ENOENT) return file;
      return unexpected(last_error());
    }
    if (!S_ISLNK(info.st_mode)) return file;
    if (link == FinalLink::refuse) return unexpected(errno_code(ELOOP));
    std::error_code ec;
    const fs::path target = fs::read_symlink(file, ec);
    if (ec) return unexpected(ec);
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  return unexpected(errno_code(ELOOP));
}

// A temporary file of ours that no writer holds any more: its writer keeps a
// lock on it from its creation to its rename.
void remove_leftovers(const fs::path& file) {
  const std::string name = file.filename().string();
  remove_abandoned_files(file.parent_path(),
                         [&name](std::string_view entry) { return is_replacement_temporary(entry, name); });
}

std::error_code rewrite_in_place(const fs::path& target, std::string_view bytes, bool existed, mode_t mode,
                                 bool set_mode) {
  const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (existed ? O_TRUNC : O_CREAT | O_EXCL);
  const int fd = ::open(target.c_str(), flags, 0666);
  if (fd < 0) return last_error();
  std::error_code failed;
  if (set_mode && ::fchmod(fd, mode) != 0) failed = last_error();
  if (!failed) failed = write_all(fd, bytes);
  if (::close(fd) != 0 && !failed && errno != EINTR) failed = last_error();
  return failed;
}

}  // namespace

std::error_code replace_file(const fs::path& file, std::string_view bytes, const FileReplacement& how) {
  auto resolved = resolve_links(file, how.link);
  if (!resolved) return resolved.error();
  const fs::path& target = *resolved;

  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  if (!existed && errno != ENOENT) return last_error();
  if (existed && S_ISDIR(old.st_mode)) return errno_code(EISDIR);
  // A file its owner made read-only stays so: refused as writing over it would be.
  if (existed && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return last_error();
  mode_t mode = 0;
  bool set_mode = false;
  if (existed && !how.mode_always) {
    mode = old.st_mode & 07777;
    set_mode = true;
  } else if (how.mode) {
    mode = static_cast<mode_t>(*how.mode);
    set_mode = true;
  }

  remove_leftovers(target);
  if (target != file) remove_leftovers(file);
  const fs::path temp = replacement_temporary(target);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    // A lock held until the rename, so that a later write that finds this file
    // does not take it for a leftover. It is held through a second, read-only
    // opening: the written one is closed before the rename, so that a reader
    // watching the folder sees the finished file arrive once, by its rename.
    const int hold = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (hold >= 0) ::flock(hold, LOCK_EX);
    std::error_code failed;
    if (set_mode && ::fchmod(fd, mode) != 0) failed = last_error();
    if (!failed) failed = write_all(fd, bytes);
    if (!failed && ::fsync(fd) != 0) failed = last_error();
    if (::close(fd) != 0 && !failed && errno != EINTR) failed = last_error();
    std::error_code refused = failed;
    if (!failed) {
      refused = how.rename ? how.rename(temp, target)
                           : (::rename(temp.c_str(), target.c_str()) == 0 ? std::error_code() : last_error());
    }
    if (refused) ::unlink(temp.c_str());
    if (hold >= 0) ::close(hold);
    // The old file is still whole when the new bytes could not be written: it
    // is kept rather than half rewritten.
    if (failed) return failed;
    if (!refused) return {};
  }
  return rewrite_in_place(target, bytes, existed, mode, set_mode && (!existed || how.mode_always));
}

}  // namespace zv
