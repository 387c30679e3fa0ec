/*
 * Chooses where the installer is downloaded and finds one that is already there. The sources are
 * read from the system, turned into an ordered candidate list, and that list serves both
 * prepare_download_dir and find_downloaded_installer. Preparing creates folders and proves each by
 * writing a small probe file, moving on to the next candidate at any failure; finding only looks.
 */
#include "apo_integration/eqapo_download_folder.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "base/env.h"
#include "base/file_write.h"
#include "base/os_error.h"
#include "base/path_display.h"
#include "base/system_paths.h"

namespace zv::eqapo {

namespace fs = std::filesystem;

DownloadFolderSources download_folder_sources_from_system() {
  // One that cannot be made is refused with its reason when it is tried.
  auto temp = make_private_temp_folder();
  // Filled by position, so the order must follow the struct's fields; several share one type and a
  // swap would still compile.
  return DownloadFolderSources{env_var_path("USERPROFILE"), env_var_path("LOCALAPPDATA"), env_var_path("PUBLIC"),
                               temp ? *temp : private_temp_folder_path(), user_download_folder()};
}

// Order is preference. The temporary folder is added unconditionally, so the list is never empty:
// with only USERPROFILE set it holds the profile's Downloads folder, then the temporary one.
std::vector<fs::path> download_dir_candidates(const DownloadFolderSources& sources) {
  std::vector<fs::path> out;
  if (sources.user_downloads) out.push_back(*sources.user_downloads / "Zorvelin");
  if (sources.user_profile) out.push_back(*sources.user_profile / "Downloads" / "Zorvelin");
  if (sources.local_app_data) out.push_back(*sources.local_app_data / "Zorvelin" / "downloads");
  if (sources.public_folder) out.push_back(*sources.public_folder / "Downloads" / "Zorvelin");
  out.push_back(sources.temp / "Zorvelin" / "downloads");
  return out;
}

CommandError download_failed(std::string message, const std::optional<fs::path>& path) {
  return command_error("downloadFailed", std::move(message), path);
}

Expected<fs::path, CommandError> prepare_download_dir(const std::vector<fs::path>& candidates) {
  std::string notes;
  auto note = [&notes](std::string text) {
    if (!notes.empty()) notes += "；";
    notes += text;
  };
  for (const fs::path& folder : candidates) {
    std::error_code ec;
    // A folder that already exists sets no error, so repeated downloads pass this step.
    fs::create_directories(folder, ec);
    if (ec) {
      note(path_display(folder) + ": 无法创建");
      continue;
    }
    // Others must have no say over the folder the installer lands in: it is
    // made private when it is ours, and refused when it is not.
    (void)make_folder_private(folder);
    // This check decides, which is why the result of the attempt to make the folder private can be
    // dropped.
    if (auto checked = check_folder_is_users(folder); !checked) {
      note(path_display(folder) + ": " + os_error_text(checked.error()));
      continue;
    }
    const fs::path probe = folder / path_from_utf8(kDownloadProbeFileName);
    std::error_code failed;
    // Kept apart from `failed`, so that trouble in clearing away the probe does not disqualify a
    // folder.
    std::error_code ignored;
    // Replaced, never written through: a link in its place goes first.
    if (fs::is_symlink(fs::symlink_status(probe, ignored))) fs::remove(probe, ignored);
    // Cleared before each group of stdio calls, so that an old errno is not reported as the cause
    // of a new failure.
    errno = 0;
    std::FILE* file = open_for_writing(probe, FinalLink::refuse);
    if (!file) {
      failed = last_file_error_code();
    } else {
      errno = 0;
      // fwrite may only fill the buffer; the flush brings out errors such as a full disk while
      // they can still be noted.
      const bool written = std::fwrite("ok", 1, 2, file) == 2 && std::fflush(file) == 0;
      if (!written) failed = last_file_error_code();
      errno = 0;
      // Closes the file even after a failed write, and keeps the earlier error as the more telling
      // one.
      if (std::fclose(file) != 0 && !failed) failed = last_file_error_code();
    }
    if (failed) {
      note(path_display(folder) + ": " + os_error_text(failed));
      continue;
    }
    fs::remove(probe, ignored);
    return folder;
  }
  // Reached only when every candidate failed; the notes carry one reason for each, in the order
  // tried.
  return unexpected(download_failed("无法创建安装包下载目录（" + notes +
                                    "）。请从文件资源管理器直接启动澜岑，或手动指定一个可写目录。"));
}

std::optional<fs::path> find_downloaded_installer(const std::vector<fs::path>& candidates) {
  for (const fs::path& folder : candidates) {
    const fs::path installer = folder / path_from_utf8(kInstallerFileName);
    std::error_code ec;
    // status follows links, so a link to an installer counts, while a dangling one is passed over
    // like a missing file.
    const fs::file_status status = fs::status(installer, ec);
    if (!ec && fs::exists(status) && !fs::is_directory(status)) return installer;
  }
  return std::nullopt;
}

}  // namespace zv::eqapo
