/*
 * Appends to, creates, holds and clears away files through POSIX descriptors. The append and
 * create functions let the open flags decide what may stand at the path, then pass the descriptor
 * to write_all_and_close, which ends its life; most of the stream functions pass it to stream_of,
 * which hands it to a FILE. The exclusive creators go through created first, so ownership is
 * settled before a byte is written. FileHold and remove_abandoned_files meet through flock: one
 * keeps an exclusive lock, the other unlinks only what it can lock itself.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/fd_write_posix.h"
#include "base/file_write.h"
#include "base/system_paths.h"

namespace zv {

namespace {

// Reads errno, so it has to run before a clean-up call such as close can overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// The owner and group of `folder` when it belongs to the user an elevated copy acts for.
std::optional<struct stat> folder_of_acting_user(const std::filesystem::path& folder) {
  const auto user = elevated_for_user();
  if (!user) return std::nullopt;
  struct stat info {};
  // A bare file name has an empty parent path, which stands for the current folder.
  const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
  if (::stat(where.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != *user) return std::nullopt;
  return info;
}

// A failed open passes straight through with errno untouched, so callers can wrap the open call
// and still report its error.
int created(int fd, const std::filesystem::path& path) {
  if (fd >= 0) give_to_folder_user(fd, path.parent_path());
  return fd;
}

// The first failure wins: a close error counts only when the write succeeded. EINTR from close is
// no failure here, as all bytes were already handed over.
std::error_code write_all_and_close(int fd, std::string_view bytes) {
  std::error_code failed = write_all(fd, bytes);
  if (::close(fd) != 0 && !failed && errno != EINTR) failed = last_error();
  return failed;
}

}  // namespace

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // write may take fewer bytes than asked: if 4 of 10 are taken, the next round offers the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code append_to_existing_file(const std::filesystem::path& path, std::string_view bytes, FinalLink link) {
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (link == FinalLink::refuse ? O_NOFOLLOW : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return last_error();
  return write_all_and_close(fd, bytes);
}

std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  return write_all_and_close(fd, bytes);
}

// The order matters: type and owner are checked first, then the mode is narrowed (0644 & 0700
// gives 0600), and only then is the content emptied or extended, so a refused file keeps its
// content and mode.
std::error_code append_to_own_file(const std::filesystem::path& path, std::string_view bytes,
                                   std::uint64_t start_again_at) {
  // Without blocking: a FIFO another user made at the name would otherwise hold
  // the open until someone reads it, and with it whatever the caller was doing.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  // ENXIO is how a non-blocking open for writing reports a FIFO without a reader; it becomes the
  // same EACCES as the refusals below.
  if (fd < 0) return errno == ENXIO ? std::error_code(EACCES, std::generic_category()) : last_error();
  struct stat info {};
  // The checks look at the open descriptor, not the path, so a file swapped in at the name
  // afterwards changes nothing. Setting the flags to O_APPEND alone drops O_NONBLOCK again for the
  // writes.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
    ::close(fd);
    return {EACCES, std::generic_category()};
  }
  // What it holds is for its user alone, also when an earlier version or a
  // loose umask left it open to others.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd, info.st_mode & 0700) != 0) {
    const std::error_code failed = last_error();
    ::close(fd);
    return failed;
  }
  // Appends of other writers meanwhile may go with it; every later one lands
  // at the new end.
  if (static_cast<std::uint64_t>(info.st_size) >= start_again_at && ::ftruncate(fd, 0) != 0) {
    const std::error_code failed = last_error();
    ::close(fd);
    return failed;
  }
  return write_all_and_close(fd, bytes);
}

std::error_code create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes the check for the name and the creation one step, leaving no gap for another
  // process.
  const int fd = created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644), path);
  if (fd < 0) return last_error();
  return write_all_and_close(fd, bytes);
}

namespace {

// Takes over the descriptor: it is closed here when no stream can be made, and errno is put back
// so last_file_error tells why fdopen failed. fdopen's "wb" does not empty the file; that is up to
// the open flags.
std::FILE* stream_of(int fd) {
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int code = errno;
    ::close(fd);
    errno = code;
  }
  return file;
}

}  // namespace

std::FILE* create_new_for_writing(const std::filesystem::path& path) {
  return stream_of(created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644), path));
}

std::FILE* open_for_writing(const std::filesystem::path& path) { return std::fopen(path.c_str(), "wb"); }

std::FILE* open_for_writing(const std::filesystem::path& path, FinalLink link) {
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (link == FinalLink::refuse ? O_NOFOLLOW : 0);
  return stream_of(::open(path.c_str(), flags, 0644));
}

FileHold::FileHold(std::FILE* writing) {
  if (writing == nullptr) return;
  // Close-on-exec keeps a program started meanwhile from inheriting the copy and prolonging the
  // lock.
  const int fd = ::fcntl(::fileno(writing), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  // The lock belongs to the open file, which the copy keeps open after the
  // stream is closed.
  if (::flock(fd, LOCK_EX) != 0) {
    ::close(fd);
    return;
  }
  held_ = fd;
}

// The lock goes with the last descriptor of the open file, so it outlasts this close while the
// stream is still open. The reset to -1 makes a second call do nothing.
void FileHold::release() {
  if (held_ >= 0) ::close(static_cast<int>(held_));
  held_ = -1;
}

void remove_abandoned_files(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& ours) {
  const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
  DIR* dir = ::opendir(where.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!ours(name)) continue;
    const std::filesystem::path file = where / std::string(name);
    // Without O_NONBLOCK, opening a FIFO with a matching name would wait for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    // LOCK_NB skips a file in use instead of waiting for it. The lstat comes after the lock and
    // compares inode and device, so a name that has meanwhile come to mean another file is left
    // alone.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(file.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev) {
      ::unlink(file.c_str());
    }
    ::close(fd);
  }
  ::closedir(dir);
}

int last_file_error() { return errno; }

void give_to_folder_user(int fd, const std::filesystem::path& folder) {
  if (const auto owner = folder_of_acting_user(folder)) (void)::fchown(fd, owner->st_uid, owner->st_gid);
}

void give_to_folder_user(const std::filesystem::path& made) {
  // A trailing slash leaves no file name: "a/b/" is treated as "a/b", whose parent is the folder
  // to ask.
  const std::filesystem::path path = made.has_filename() ? made : made.parent_path();
  if (const auto owner = folder_of_acting_user(path.parent_path())) {
    (void)::lchown(path.c_str(), owner->st_uid, owner->st_gid);
  }
}

std::error_code create_folders(const std::filesystem::path& folder) {
  // Gathered before anything is made, since afterwards new folders could not be told from old
  // ones. With only "a" present, "a/b/c" gives "a/b/c", then "a/b".
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::exists(std::filesystem::symlink_status(p, ec))) break;
    if (p.has_filename()) missing.push_back(p);
    // A root is its own parent, so the climb would never end without this.
    if (p == p.parent_path()) break;
  }
  std::error_code failed;
  std::filesystem::create_directories(folder, failed);
  if (failed) return failed;
  // From the top down: each folder's owner decides who gets the one made in it.
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) give_to_folder_user(*made);
  return {};
}

bool is_final_link_refusal(const std::error_code& error) {
  return error == std::error_code(ELOOP, std::generic_category());
}

}  // namespace zv
