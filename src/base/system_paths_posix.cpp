/*
 * Finds the folders a POSIX process works with and checks who may change them. The plain lookups
 * read environment variables; the ownership checks share closed_up_to_the_root, which climbs from
 * a folder to the root. Both makers of temporary folders pass their result through
 * check_folder_is_users before handing it out. An OpenedFolder that holds a descriptor gives out a
 * path under /proc/self/fd, which is good only while that object lives. open_for_user asks
 * elevated_for_user first: with no user named it takes the folder as it is, otherwise it walks the
 * path one descriptor at a time.
 */
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/types.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/file_write.h"
#include "base/system_paths.h"

namespace zv {

Expected<std::filesystem::path, int> current_exe_path() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return unexpected(errno);
    // readlink adds no terminator and returns at most the buffer's size, so only a shorter result
    // is surely whole: 256 bytes in a buffer of 256 may be a cut name, and the call is repeated
    // with 512.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // readlink truncates silently
  }
}

std::filesystem::path temp_dir() {
  const char* dir = getenv("TMPDIR");
  // An empty TMPDIR counts as unset; an empty path would make the names built on it relative to
  // the current folder.
  if (dir != nullptr && *dir != '\0') return std::filesystem::path(dir);
  return "/tmp";
}

Expected<FolderPrivacy, int> make_folder_private(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return unexpected(errno);
  if ((info.st_mode & 077) == 0) return FolderPrivacy::private_to_user;
  // The owner is compared before the chmod because a process running as root could change another
  // user's folder as well.
  if (info.st_uid != ::geteuid()) return FolderPrivacy::open_to_other_users;
  if (::chmod(folder.c_str(), 0700) != 0) return unexpected(errno);
  return FolderPrivacy::made_private;
}

namespace {

// Whether `folder` (links resolved) and every folder above it belong to `owner`
// or the administrator, and none lets others write in it unless it is sticky.
Expected<void, int> closed_up_to_the_root(const std::filesystem::path& folder, uid_t owner) {
  std::error_code ec;
  // Links are resolved once, up front, so the climb by parent_path goes through the real folders
  // and not through those that merely hold a link.
  const std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
  if (ec) return unexpected(ec.value());
  for (std::filesystem::path above = resolved;; above = above.parent_path()) {
    struct stat info {};
    if (::lstat(above.c_str(), &info) != 0) return unexpected(errno);
    if (info.st_uid != owner && info.st_uid != 0) return unexpected(EACCES);
    // Write rights for the group or others are bits 022: 0755 passes, 0775 is refused, and 1777
    // passes because in a sticky folder users can't rename or remove each other's entries.
    if ((info.st_mode & 022) != 0 && (info.st_mode & S_ISVTX) == 0) return unexpected(EACCES);
    // The root is its own parent, which ends the climb after the root itself has been checked.
    if (above == above.parent_path()) break;
  }
  return {};
}

}  // namespace

Expected<void, int> check_folder_is_users(const std::filesystem::path& folder) {
  std::error_code ec;
  // A relative path would run out of parents before the root, so it is made absolute first.
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) return unexpected(ec.value());
  struct stat info {};
  // lstat looks at the name itself, so a link in the last place is seen as a link and not as the
  // folder behind it.
  if (::lstat(absolute.c_str(), &info) != 0) return unexpected(errno);
  if (S_ISLNK(info.st_mode)) return unexpected(ELOOP);
  if (!S_ISDIR(info.st_mode)) return unexpected(ENOTDIR);
  // The sticky exception does not hold for the folder itself: others could still add files to it,
  // so 1777 is refused here though it passes for a parent.
  if (info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) return unexpected(EACCES);
  return closed_up_to_the_root(absolute.parent_path(), ::geteuid());
}

// Only builds the name, with the effective user id: for user 1000 and no TMPDIR it is
// /tmp/zorvelin-1000. Nothing is created or checked.
std::filesystem::path private_temp_folder_path() { return temp_dir() / ("zorvelin-" + std::to_string(::geteuid())); }

Expected<std::filesystem::path, int> make_private_temp_folder() {
  const std::filesystem::path folder = private_temp_folder_path();
  // EEXIST is no failure, as the folder of an earlier run is used again. It may equally be
  // something another user put at this name, so the checks below run in both cases.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(errno);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return unexpected(errno);
  // This must come before the chmod, which follows links: without it a link at this name would
  // have the rights of its target changed.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return unexpected(EACCES);
  // Ours but open to others (made by hand, or by a umask-bound tool): closed again.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return unexpected(errno);
  // The folder's own state is settled by now; this adds the climb through its parents, so a
  // temporary folder that others can rearrange is refused with EACCES.
  if (auto checked = check_folder_is_users(folder); !checked) return unexpected(checked.error());
  return folder;
}

Expected<std::filesystem::path, int> make_new_private_temp_folder() {
  std::string pattern = private_temp_folder_path().string() + "-XXXXXX";
  // mkdtemp replaces the six X's in place, so after the call `pattern` holds the name of the
  // folder that was made.
  if (::mkdtemp(pattern.data()) == nullptr) return unexpected(errno);
  const std::filesystem::path folder(pattern);
  if (auto checked = check_folder_is_users(folder); !checked) return unexpected(checked.error());
  return folder;
}

std::optional<std::filesystem::path> user_runtime_folder() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return std::nullopt;
  // A folder that fails the check is treated like an unset variable, so the caller does not learn
  // the reason.
  if (!check_folder_is_users(runtime)) return std::nullopt;
  return std::filesystem::path(runtime);
}

std::optional<std::filesystem::path> user_download_folder() {
  // Only an absolute value is taken. A relative one is passed over and HOME decides, as it also
  // does in user_state_folder and xdg_config_home.
  if (const char* xdg = getenv("XDG_DOWNLOAD_DIR"); xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg);
  if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / "Downloads";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> user_state_folder() {
  if (const char* xdg = getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg);
  if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".local" / "state";
  }
  return std::nullopt;
}

Expected<std::filesystem::path, int> administrators_program(const std::filesystem::path& file) {
  std::error_code ec;
  // The checks and the answer are about the resolved file, so the caller has to run the returned
  // path: the one it passed in may go through a link that is later pointed elsewhere.
  const std::filesystem::path resolved = std::filesystem::canonical(file, ec);
  if (ec) return unexpected(ec.value());
  struct stat info {};
  if (::lstat(resolved.c_str(), &info) != 0) return unexpected(errno);
  if (!S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & 022) != 0) return unexpected(EACCES);
  // With 0 as the owner, the climb accepts folders of the administrator alone.
  if (auto closed = closed_up_to_the_root(resolved.parent_path(), 0); !closed) return unexpected(closed.error());
  return resolved;
}

Expected<OpenedFolder, int> OpenedFolder::open(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return unexpected(errno);
  // The path leads through the descriptor, so for descriptor 7 it is /proc/self/fd/7 and keeps
  // meaning the opened folder after a rename.
  return OpenedFolder(fd, "/proc/self/fd/" + std::to_string(fd));
}

namespace {

// What open_for_user needs to know of a user: the home to start from and the group for folders it
// makes. Without a database entry the home is none and the group stays 0.
struct UserEntry {
  std::optional<std::filesystem::path> home;  // none for a home of "/" or none at all
  gid_t group = 0;
};

UserEntry user_entry(uid_t user) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 when there is no fixed limit; the size is a starting point either way,
  // since the loop below doubles it on ERANGE.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  UserEntry out;
  if (found == nullptr) return out;
  out.group = found->pw_gid;
  if (found->pw_dir == nullptr || *found->pw_dir != '/') return out;
  // The entry's strings lie in `buffer`, so the home is copied into a path before the function
  // returns. It is normalized because parts_below compares it part by part with a normalized path.
  const std::filesystem::path home = std::filesystem::path(found->pw_dir).lexically_normal();
  // A service account's home of "/" would make every folder one below it.
  if (home.has_relative_path()) out.home = home;
  return out;
}

// The parts of `path` below `base`, when it lies there (lexically); none otherwise.
std::optional<std::vector<std::string>> parts_below(const std::filesystem::path& path,
                                                    const std::filesystem::path& base) {
  // Whole parts are compared, not characters: below /home/ann, the path /home/ann/.config/x gives
  // ".config" and "x", while /home/annex gives none. A path equal to the base gives an empty list,
  // which is not the same as none.
  auto part = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++part) {
    if (b->empty()) continue;  // the empty last part of a base that ends in "/"
    if (part == path.end() || *part != *b) return std::nullopt;
  }
  std::vector<std::string> rest;
  for (; part != path.end(); ++part) {
    if (!part->empty()) rest.push_back(part->string());
  }
  return rest;
}

// Owns one descriptor and closes it on each early return of open_for_user. It must not be copied,
// as both copies would close the same number.
struct FolderFd {
  int fd = -1;
  ~FolderFd() {
    if (fd >= 0) ::close(fd);
  }
  void reset(int to) {
    if (fd >= 0) ::close(fd);
    fd = to;
  }
};

}  // namespace

Expected<OpenedFolder, int> OpenedFolder::open_for_user(const std::filesystem::path& folder, bool make_missing) {
  const auto acting = elevated_for_user();
  if (!acting) {
    if (make_missing) {
      if (const std::error_code failed = create_folders(folder)) return unexpected(failed.value());
    }
    // No descriptor is held here, so path() is the folder's own name and follows whatever is at
    // that name later.
    return OpenedFolder(-1, folder);
  }
  const uid_t user = *acting;
  const std::filesystem::path wanted = folder.lexically_normal();
  if (!wanted.is_absolute()) return unexpected(EACCES);
  for (const auto& part : wanted) {
    if (part == "..") return unexpected(EACCES);
  }
  const UserEntry entry = user_entry(user);

  // `at` is the folder reached so far, and each next part is opened relative to it, so renaming a
  // folder already passed can't divert the walk. `users` turns true at the first folder of the
  // user's and stays so.
  FolderFd at;
  bool users = false;
  std::vector<std::string> rest;
  // The home the user database names is the administrator's to say: the way to
  // it may go through the system's links. Below it, nothing of the user's is
  // followed.
  if (auto below = entry.home ? parts_below(wanted, *entry.home) : std::nullopt) {
    at.reset(::open(entry.home->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.fd < 0) return unexpected(errno);
    struct stat info {};
    // The opened descriptor is asked, not the path, so the owner read here is that of the very
    // folder the walk goes on from.
    if (::fstat(at.fd, &info) != 0) return unexpected(errno);
    if (info.st_uid != user) return unexpected(EACCES);
    users = true;
    rest = std::move(*below);
  } else {
    at.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.fd < 0) return unexpected(errno);
    // `wanted` is absolute, so its first part matches "/" and the list has a value.
    rest = *parts_below(wanted, "/");
  }
  for (const std::string& name : rest) {
    int next = ::openat(at.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool made = false;
    // Folders are made only below one that is the user's; a missing part on the way there fails
    // with ENOENT even when make_missing is set.
    if (next < 0 && errno == ENOENT && make_missing && users) {
      // EEXIST means the name appeared since the openat above; the second openat then takes what
      // is there, still refusing a link.
      if (::mkdirat(at.fd, name.c_str(), 0777) != 0 && errno != EEXIST) return unexpected(errno);
      made = true;
      next = ::openat(at.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // A link is ELOOP here; a link to a folder is refused as well (ENOTDIR
    // comes from a link only with O_DIRECTORY on some systems).
    if (next < 0) {
      const int code = errno;
      struct stat link {};
      if (code == ENOTDIR && ::fstatat(at.fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
        return unexpected(ELOOP);
      return unexpected(code);
    }
    // Closes the parent, which is no longer needed once the child is open.
    at.reset(next);
    struct stat info {};
    if (::fstat(at.fd, &info) != 0) return unexpected(errno);
    // A folder made by this process belongs to root and is handed to the user. The copy in `info`
    // is updated too, or the test below would still see root and refuse it.
    if (made && info.st_uid == 0) {
      if (::fchown(at.fd, user, entry.group) != 0) return unexpected(errno);
      info.st_uid = user;
    }
    // For user 1000 and /srv/ann/data outside the home: srv, root's with 0755, passes as part of
    // the way; ann, owned by 1000, sets `users`; a data owned by root is then refused.
    if (info.st_uid == user) {
      users = true;
      continue;
    }
    // The way to the user's folders: only the administrator's, and none that
    // others may change (unless sticky, as /tmp is, which keeps each entry its
    // owner's). Once in the user's folders, every part is the user's.
    const bool closed = (info.st_mode & 022) == 0 || (info.st_mode & S_ISVTX) != 0;
    if (users || info.st_uid != 0 || !closed) return unexpected(EACCES);
  }
  // The path ended while still in the administrator's folders, such as /srv alone.
  if (!users) return unexpected(EACCES);
  const int fd = at.fd;
  // The descriptor now belongs to the OpenedFolder; clearing it here keeps `at` from closing it on
  // return.
  at.fd = -1;
  return OpenedFolder(fd, "/proc/self/fd/" + std::to_string(fd));
}

OpenedFolder::OpenedFolder(OpenedFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // The source gives up the descriptor, so it is closed once, by the new owner.
  other.fd_ = -1;
}

OpenedFolder::~OpenedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<unsigned> elevated_for_user() {
  if (::geteuid() != 0) return std::nullopt;
  // pkexec names the user who asked; sudo does the same in its own variable.
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0') continue;
    // strtoul itself would accept leading blanks and a sign, and turn "-1" into a huge number, so
    // the first character has to be a digit.
    if (*value < '0' || *value > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(value, &end, 10);
    // The whole value must be a number that fits uid_t: "1000" passes, "1000x" stops at the x, and
    // 4294967296 changes when cut to 32 bits. 0 is the administrator, for whom no one else is
    // acted for.
    if (*end != '\0' || errno != 0 || uid == 0 || uid != static_cast<uid_t>(uid)) return std::nullopt;
    return static_cast<unsigned>(uid);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> own_home_folder() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // Unlike user_entry, this keeps a home of "/" and does not normalize the path.
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> xdg_config_home() {
  if (const char* xdg = getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg);
  if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".config";
  }
  return std::nullopt;
}

}  // namespace zv
