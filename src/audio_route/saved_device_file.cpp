#include "audio_route/saved_device_file.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "base/file_replace.h"
#include "base/file_write.h"
#include "base/os_error.h"
#include "base/path_display.h"
#include "base/shared_file_read.h"
#include "base/system_paths.h"

namespace zv {

namespace {

constexpr std::string_view kFileName = "saved-playback-device";
// Device ids and names are short; anything longer was not written by us.
constexpr std::size_t kMaxFileBytes = 16 * 1024;

}  // namespace

SavedDeviceFile::SavedDeviceFile(std::filesystem::path file, Warning warn)
    : file_(std::move(file)), warn_(std::move(warn)) {}

std::optional<std::filesystem::path> saved_device_file_path() {
  auto folder = user_state_folder();
  if (!folder) return std::nullopt;
  return *folder / "com.zorvelin.apo" / std::string(kFileName);
}

void SavedDeviceFile::keep(const SavedDevice& device) const {
  // An elevated copy keeps it in its user's folder, reached without following
  // a link that user put on the way (see OpenedFolder::open_for_user).
  auto folder = OpenedFolder::open_for_user(file_.parent_path(), true);
  std::error_code failed;
  if (!folder) {
    failed = std::error_code(folder.error(), std::system_category());
  } else {
    FileReplacement how;
    how.mode = 0600;
    how.mode_always = true;
    how.link = FinalLink::refuse;
    failed = replace_file(folder->path() / file_.filename(), device.id + "\n" + device.name + "\n", how);
  }
  if (failed && warn_) {
    warn_("[zorvelin] the saved playback device could not be kept in " + path_display(file_) + ": " +
          os_error_text(failed));
  }
}

std::optional<SavedDevice> SavedDeviceFile::read() const {
  auto folder = OpenedFolder::open_for_user(file_.parent_path(), false);
  if (!folder) return std::nullopt;
  // The file is never written through a link (see keep): one at its name was
  // put there by someone else, and what it leads to is no device of ours.
  const std::filesystem::path file = folder->path() / file_.filename();
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) return std::nullopt;
  auto bytes = read_file_prefix_shared(file, kMaxFileBytes + 1);
  if (!bytes || bytes->size() > kMaxFileBytes) return std::nullopt;
  const std::string_view text = *bytes;
  const std::size_t id_end = text.find('\n');
  if (id_end == std::string_view::npos || id_end == 0) return std::nullopt;
  std::string_view name = text.substr(id_end + 1);
  name = name.substr(0, name.find('\n'));
  return SavedDevice{std::string(text.substr(0, id_end)), std::string(name)};
}

void SavedDeviceFile::forget() const {
  auto folder = OpenedFolder::open_for_user(file_.parent_path(), false);
  // No folder, no file: nothing to remove.
  if (!folder && (folder.error() == ENOENT || folder.error() == ENOTDIR)) return;
  std::error_code failed;
  if (!folder) failed = std::error_code(folder.error(), std::system_category());
  else std::filesystem::remove(folder->path() / file_.filename(), failed);
  if (failed && warn_) {
    warn_("[zorvelin] the saved playback device could not be removed from " + path_display(file_) + ": " +
          os_error_text(failed));
  }
}

}  // namespace zv
