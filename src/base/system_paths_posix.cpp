#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

std::optional<std::filesystem::path> xdg_config_home() {
  if (const char* xdg = getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg);
  if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".config";
  }
  return std::nullopt;
}

}  // namespace zv
