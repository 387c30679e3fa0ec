#pragma once
// The folder Equalizer APO's installer is downloaded into: the candidates, in
// the order they are tried, the first that works, and the installer an earlier
// download left in one of them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "records/command_error.h"

namespace zv::eqapo {

inline constexpr std::string_view kInstallerFileName = "EqualizerAPO-x64-1.4.2.exe";
inline constexpr std::string_view kDownloadProbeFileName = ".zorvelin-download-probe";

// The folders the candidates are made from; an unset variable is none.
struct DownloadFolderSources {
  std::optional<std::filesystem::path> user_profile;    // USERPROFILE
  std::optional<std::filesystem::path> local_app_data;  // LOCALAPPDATA
  std::optional<std::filesystem::path> public_folder;   // PUBLIC
  std::filesystem::path temp;                           // the user's own folder under the temporary folder
  // The user's download folder where the system names one apart from the
  // profile (Linux: $XDG_DOWNLOAD_DIR, else ~/Downloads); it comes first.
  std::optional<std::filesystem::path> user_downloads = std::nullopt;
};

// Read afresh from the environment and the system.
DownloadFolderSources download_folder_sources_from_system();

std::vector<std::filesystem::path> download_dir_candidates(const DownloadFolderSources& sources);

// "downloadFailed": the download's folder could not be had, or its transfer went wrong.
CommandError download_failed(std::string message, const std::optional<std::filesystem::path>& path = std::nullopt);

// The first candidate that can be made, is the user's alone (see
// check_folder_is_users) and takes a new file; else "downloadFailed" with one
// note per candidate.
Expected<std::filesystem::path, CommandError> prepare_download_dir(
    const std::vector<std::filesystem::path>& candidates);

// The first candidate holding an installer that is not a folder. Creates nothing.
std::optional<std::filesystem::path> find_downloaded_installer(const std::vector<std::filesystem::path>& candidates);

}  // namespace zv::eqapo
