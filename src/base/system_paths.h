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

// Whether only the running user (and the administrator) decides what the folder
// holds: it is the user's and no one else may write in it, and every folder
// above it is the user's or the administrator's and open to others' writes
// only when sticky (as /tmp is), so no one can move it away or put another in
// its place. A final link is refused. Answers EACCES when another may, else the
// system's error code. On Windows the per-user folders' rights are the
// system's: always yes.
Expected<void, int> check_folder_is_users(const std::filesystem::path& folder);

// A folder of the running user's own under the temporary folder, shared by
// every user on POSIX: "zorvelin-" and the user's id, made 0700 when missing,
// and refused (EACCES) when it is not the user's or others may use it. On
// Windows the temporary folder itself, which is the user's.
std::filesystem::path private_temp_folder_path();
Expected<std::filesystem::path, int> make_private_temp_folder();

// A new folder of the running user's own under the temporary folder, for where
// another user took the name of make_private_temp_folder's first: "zorvelin-",
// the user's id, "-" and six random characters, made 0700 by mkdtemp, so no one
// can have put anything there. Each call makes another. On Windows the
// temporary folder itself.
Expected<std::filesystem::path, int> make_new_private_temp_folder();

// The runtime folder of the user: $XDG_RUNTIME_DIR when it is an absolute path
// that check_folder_is_users accepts (POSIX); none otherwise and on Windows.
std::optional<std::filesystem::path> user_runtime_folder();

// The user's download folder: $XDG_DOWNLOAD_DIR when it is an absolute path,
// else $HOME/Downloads when HOME is set and not empty (POSIX); none on Windows,
// whose download folders come from the user's profile.
std::optional<std::filesystem::path> user_download_folder();

// The user's own folder for what the program keeps from one run to the next:
// $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state when HOME
// is set and not empty (POSIX); the folder LOCALAPPDATA names, when it is an
// absolute path (Windows). None otherwise.
std::optional<std::filesystem::path> user_state_folder();

// A program that may be run with administrator rights: the file the path leads
// to (links resolved), when it and every folder above it belong to the
// administrator and no one else may change them (no rights for the group or
// others to write; a sticky folder, as /tmp, lets no one replace what the
// administrator put in it). The error is EACCES for one that others could
// change, else the system's error code. On Windows the path itself: what may
// run there is the system's rights' to decide.
Expected<std::filesystem::path, int> administrators_program(const std::filesystem::path& file);

// A folder opened once, so that what is done in it afterwards happens in that
// folder even when another is put at its name meanwhile; a link at its name is
// refused (ELOOP). path() names the opened folder itself (/proc/self/fd/N on
// Linux; the folder's own path elsewhere).
class OpenedFolder {
 public:
  static Expected<OpenedFolder, int> open(const std::filesystem::path& folder);

  // A folder of the user's own, where the running copy keeps what it keeps for
  // that user (settings, the autostart entry, the saved playback device); made
  // with its missing parents when `make_missing`. Run as itself, the copy takes
  // the folder as it is named, links and all: its user's links are the user's
  // business. An elevated copy acting for another user (see elevated_for_user)
  // is steered by whatever that user put in the path: it opens the folder one
  // part at a time without following a link, and from the first part that is
  // the user's (the user's home, or a folder of theirs elsewhere, reached
  // through folders only the administrator can change) every part must be the
  // user's own folder; a folder it makes there is given to the user. A link is
  // refused with ELOOP, a part that is not the user's (or open to others'
  // changes above that point) with EACCES, a folder that is not the user's at
  // all with EACCES. path() then names the opened folder, so a file named in it
  // lands there even if the user moves the folder meanwhile; a link at the
  // file's own name is the caller's to refuse (FinalLink::refuse).
  static Expected<OpenedFolder, int> open_for_user(const std::filesystem::path& folder, bool make_missing);

  OpenedFolder(OpenedFolder&& other) noexcept;
  OpenedFolder& operator=(OpenedFolder&&) = delete;
  OpenedFolder(const OpenedFolder&) = delete;
  ~OpenedFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  OpenedFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

#if !defined(_WIN32)
// The user an elevated copy acts for: the one pkexec names in PKEXEC_UID (else
// the one sudo names in SUDO_UID) when this process runs as the administrator
// on that user's behalf; none when it runs as itself (or for the
// administrator). Every writer that decides whose a file is asks this.
std::optional<unsigned> elevated_for_user();

// The running user's own home folder as the user database names it, whatever
// HOME says (an elevated copy is handed the caller's HOME); none when the
// database has no entry for the user.
std::optional<std::filesystem::path> own_home_folder();

// The user's configuration folder by the XDG rule: $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config when HOME is set and not empty; none otherwise.
std::optional<std::filesystem::path> xdg_config_home();
#endif

}  // namespace zv
