#pragma once
// Folders and files the system names for the running process.

#include <filesystem>
#include <optional>

#include "base/expected.h"

namespace zv {

// The running program's own file, with links resolved. The error is the system's
// error code (see os_error_text).
Expected<std::filesystem::path, int> current_exe_path();

// The temporary folder: TMPDIR (else /tmp) on POSIX, the system's temporary path on
// Windows. Not checked for existence.
std::filesystem::path temp_dir();

enum class FolderPrivacy {
  private_to_user,      // only its owner, the running user, may use it
  made_private,         // it was open to others, and now is not
  open_to_other_users,  // open to others and owned by another user: left as it is
};

// Takes every right of others away from a folder of the running user (mode 0700
// on POSIX); a folder owned by another user is not ours to change. On Windows the
// per-user folders' rights are the system's: private_to_user. The error is the
// system's error code.
Expected<FolderPrivacy, int> make_folder_private(const std::filesystem::path& folder);

#if !defined(_WIN32)
// The user's configuration folder by the XDG rule: $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config when HOME is set and not empty; none otherwise.
std::optional<std::filesystem::path> xdg_config_home();
#endif

}  // namespace zv
