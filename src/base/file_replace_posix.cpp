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

// Room on the disk for `size` bytes of the open file, from its start: blocks it
// has already are kept, the rest are claimed without changing its length. A file
// system that cannot claim them so has the file lengthened instead, and put back
// to its old length when even that fails.
std::error_code reserve(int fd, std::size_t size) {
  if (size == 0) return {};
  const auto length = static_cast<off_t>(size);
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0) return {};
  if (errno != EOPNOTSUPP && errno != ENOSYS) return last_error();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return last_error();
  if (info.st_size >= length) return {};
  const int failed = ::posix_fallocate(fd, info.st_size, length - info.st_size);
  if (failed == 0) return {};
  (void)::ftruncate(fd, info.st_size);
  return errno_code(failed);
}

// The old bytes are overwritten and the file cut to the new length only once
// there is room for all of the new ones: a full disk leaves the old file whole.
std::error_code rewrite_in_place(const fs::path& target, std::string_view bytes, bool existed, mode_t mode,
                                 bool set_mode) {
  const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (existed ? 0 : O_CREAT | O_EXCL);
  const int fd = ::open(target.c_str(), flags, 0666);
  if (fd < 0) return last_error();
  if (!existed) give_to_folder_user(fd, target.parent_path());
  std::error_code failed = reserve(fd, bytes.size());
  if (!failed && set_mode && ::fchmod(fd, mode) != 0) failed = last_error();
  if (!failed) failed = write_all(fd, bytes);
  if (!failed && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) failed = last_error();
  if (::close(fd) != 0 && !failed && errno != EINTR) failed = last_error();
  return failed;
}

// Only a folder that refuses a new file (or the rename) for want of rights
// leaves writing in place, which a reader may see half done and a failure
// leaves half written. A full disk or an exhausted quota is no such refusal:
// rewriting in place would throw the old contents away before the new ones fit.
bool refused_for_want_of_rights(const std::error_code& error) {
  if (error.category() != std::generic_category() && error.category() != std::system_category()) return false;
  return error.value() == EACCES || error.value() == EPERM || error.value() == EROFS;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_ino == b.st_ino && a.st_dev == b.st_dev; }

// A temporary file beside the target, open for writing, and a second, read-only
// opening of it that holds its lock until the rename: a later write that finds it
// does not take it for a leftover. The written opening is closed before the
// rename, so that a reader watching the folder sees the finished file arrive
// once, by its rename.
struct Temporary {
  fs::path path;
  int fd = -1;
  int hold = -1;
};

// Another writer's sweep can find the file between its creation and its lock and
// remove it. The lock is known to guard the file only once the name, looked at
// after the lock was taken, still leads to it; else a new one is made.
constexpr int kTemporaryTries = 16;

Expected<Temporary, std::error_code> make_temporary(const fs::path& target) {
  std::error_code last = errno_code(EEXIST);
  for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
    Temporary temp;
    temp.path = replacement_temporary(target);
    temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (temp.fd < 0) {
      if (errno == EEXIST) continue;
      return unexpected(last_error());
    }
    temp.hold = ::open(temp.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A umask that leaves the owner no reading: the lock goes on the written
    // opening itself, which then stays open until the rename.
    if (temp.hold < 0 && errno != ENOENT) temp.hold = ::fcntl(temp.fd, F_DUPFD_CLOEXEC, 0);
    // A file system without locks holds nothing, as before; the name is
    // looked at all the same.
    while (temp.hold >= 0 && ::flock(temp.hold, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat made {};
    struct stat held {};
    struct stat named {};
    if (temp.hold >= 0 && ::fstat(temp.fd, &made) == 0 && ::fstat(temp.hold, &held) == 0 &&
        ::lstat(temp.path.c_str(), &named) == 0 && same_file(made, held) && same_file(made, named)) {
      return temp;
    }
    last = errno_code(ENOENT);
    // The name no longer leads to this file: it is not ours to remove.
    if (temp.hold >= 0) ::close(temp.hold);
    ::close(temp.fd);
  }
  return unexpected(last);
}

}  // namespace

std::error_code replace_file(const fs::path& file, std::string_view bytes, const FileReplacement& how) {
  auto resolved = resolve_links(file, how.link);
  if (!resolved) return resolved.error();
  const fs::path& target = *resolved;

  struct stat old {};
  // A link put at a refused link's name meanwhile is looked at, not followed: its
  // owner and rights are not taken from the file it leads to.
  const bool existed =
      (how.link == FinalLink::refuse ? ::lstat(target.c_str(), &old) : ::stat(target.c_str(), &old)) == 0;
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
  auto temp = make_temporary(target);
  if (!temp) {
    if (!refused_for_want_of_rights(temp.error())) return temp.error();
    return rewrite_in_place(target, bytes, existed, mode, set_mode && (!existed || how.mode_always));
  }
  // The file keeps its owner as it keeps its mode (an elevated copy writing the
  // user's file leaves it the user's); a new one in the user's folder is the
  // user's. The owner goes first: changing it clears set-id rights. A system
  // that keeps no owners per file, or a writer without the right to give files
  // away, leaves the owner as the rename would.
  if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    (void)::fchown(temp->fd, old.st_uid, old.st_gid);
  } else if (!existed) {
    give_to_folder_user(temp->fd, target.parent_path());
  }
  std::error_code failed;
  if (set_mode && ::fchmod(temp->fd, mode) != 0) failed = last_error();
  if (!failed) failed = write_all(temp->fd, bytes);
  if (!failed && ::fsync(temp->fd) != 0) failed = last_error();
  if (::close(temp->fd) != 0 && !failed && errno != EINTR) failed = last_error();
  std::error_code refused = failed;
  if (!failed) {
    refused = how.rename ? how.rename(temp->path, target)
                         : (::rename(temp->path.c_str(), target.c_str()) == 0 ? std::error_code() : last_error());
  }
  if (refused) ::unlink(temp->path.c_str());
  ::close(temp->hold);
  // The old file is still whole when the new bytes could not be written, or
  // could not be put in its place for any reason but rights: it is kept rather
  // than half rewritten.
  if (failed) return failed;
  if (!refused) return {};
  if (!refused_for_want_of_rights(refused)) return refused;
  return rewrite_in_place(target, bytes, existed, mode, set_mode && (!existed || how.mode_always));
}

}  // namespace zv
