#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/types.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/system_paths.h"

namespace zv {

Expected<std::filesystem::path, int> current_exe_path() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return unexpected(errno);
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // readlink truncates silently
  }
}

std::filesystem::path temp_dir() {
  const char* dir = getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return std::filesystem::path(dir);
  return "/tmp";
}

Expected<FolderPrivacy, int> make_folder_private(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return unexpected(errno);
  if ((info.st_mode & 077) == 0) return FolderPrivacy::private_to_user;
  if (info.st_uid != ::geteuid()) return FolderPrivacy::open_to_other_users;
  if (::chmod(folder.c_str(), 0700) != 0) return unexpected(errno);
  return FolderPrivacy::made_private;
}

namespace {

// Whether `folder` (links resolved) and every folder above it belong to `owner`
// or the administrator, and none lets others write in it unless it is sticky.
Expected<void, int> closed_up_to_the_root(const std::filesystem::path& folder, uid_t owner) {
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
  if (ec) return unexpected(ec.value());
  for (std::filesystem::path above = resolved;; above = above.parent_path()) {
    struct stat info {};
    if (::lstat(above.c_str(), &info) != 0) return unexpected(errno);
    if (info.st_uid != owner && info.st_uid != 0) return unexpected(EACCES);
    if ((info.st_mode & 022) != 0 && (info.st_mode & S_ISVTX) == 0) return unexpected(EACCES);
    if (above == above.parent_path()) break;
  }
  return {};
}

}  // namespace

Expected<void, int> check_folder_is_users(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) return unexpected(ec.value());
  struct stat info {};
  if (::lstat(absolute.c_str(), &info) != 0) return unexpected(errno);
  if (S_ISLNK(info.st_mode)) return unexpected(ELOOP);
  if (!S_ISDIR(info.st_mode)) return unexpected(ENOTDIR);
  if (info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) return unexpected(EACCES);
  return closed_up_to_the_root(absolute.parent_path(), ::geteuid());
}

std::filesystem::path private_temp_folder_path() { return temp_dir() / ("zorvelin-" + std::to_string(::geteuid())); }

Expected<std::filesystem::path, int> make_private_temp_folder() {
  const std::filesystem::path folder = private_temp_folder_path();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(errno);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return unexpected(errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return unexpected(EACCES);
  // Ours but open to others (made by hand, or by a umask-bound tool): closed again.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return unexpected(errno);
  if (auto checked = check_folder_is_users(folder); !checked) return unexpected(checked.error());
  return folder;
}

Expected<std::filesystem::path, int> make_new_private_temp_folder() {
  std::string pattern = (temp_dir() / ("zorvelin-" + std::to_string(::geteuid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return unexpected(errno);
  const std::filesystem::path folder(pattern);
  if (auto checked = check_folder_is_users(folder); !checked) return unexpected(checked.error());
  return folder;
}

std::optional<std::filesystem::path> user_runtime_folder() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return std::nullopt;
  if (!check_folder_is_users(runtime)) return std::nullopt;
  return std::filesystem::path(runtime);
}

std::optional<std::filesystem::path> user_download_folder() {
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
  const std::filesystem::path resolved = std::filesystem::canonical(file, ec);
  if (ec) return unexpected(ec.value());
  struct stat info {};
  if (::lstat(resolved.c_str(), &info) != 0) return unexpected(errno);
  if (!S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & 022) != 0) return unexpected(EACCES);
  if (auto closed = closed_up_to_the_root(resolved.parent_path(), 0); !closed) return unexpected(closed.error());
  return resolved;
}

Expected<OpenedFolder, int> OpenedFolder::open(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return unexpected(errno);
  return OpenedFolder(fd, "/proc/self/fd/" + std::to_string(fd));
}

OpenedFolder::OpenedFolder(OpenedFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

OpenedFolder::~OpenedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<unsigned> elevated_for_user() {
  if (::geteuid() != 0) return std::nullopt;
  const char* value = getenv("PKEXEC_UID");
  if (value == nullptr || *value < '0' || *value > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long uid = std::strtoul(value, &end, 10);
  if (*end != '\0' || errno != 0 || uid == 0 || uid != static_cast<uid_t>(uid)) return std::nullopt;
  return static_cast<unsigned>(uid);
}

std::optional<std::filesystem::path> own_home_folder() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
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
