#pragma once
// Equalizer APO's installer: its public download page, the direct mirror link
// in it, the installer streamed into a download folder of the user with
// progress events, checked to be a Windows program, and shown in the file
// manager. The installer is only fetched and shown, never started.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "platform/http.h"
#include "platform/process.h"
#include "records/apo_results.h"
#include "records/command_error.h"

namespace zv::eqapo {

inline constexpr std::string_view kInstallerFileName = "EqualizerAPO-x64-1.4.2.exe";
inline constexpr std::string_view kPartialFileSuffix = ".part";
inline constexpr std::string_view kInstallerUserAgent = "Zorvelin/0.1 (Windows; Equalizer APO installer)";
inline constexpr std::string_view kInstallerPageAccept = "text/html,application/xhtml+xml";
inline constexpr std::string_view kInstallerFileAccept = "application/octet-stream";
inline constexpr std::string_view kDownloadProbeFileName = ".zorvelin-download-probe";
// A decimal million: a mirror's HTML error page is smaller than any real installer.
inline constexpr std::uint64_t kSmallestInstallerBytes = 1000000;
inline constexpr std::chrono::milliseconds kProgressInterval{50};
inline constexpr std::chrono::milliseconds kInstallerConnectLimit{30000};
inline constexpr std::chrono::milliseconds kInstallerRequestLimit{600000};
inline constexpr std::string_view kDownloadProgressEvent = "apo-download-progress";

struct InstallerAddresses {
  std::string page_url;     // the public download page
  std::string link_prefix;  // where every direct mirror link of the installer begins
};

// The addresses this build was configured with.
InstallerAddresses installer_addresses();

// The direct link in the download page: from the first occurrence of the prefix to
// the first quote of either kind (or the end), "&amp;" turned into "&". None when the
// prefix is missing.
std::optional<std::string> extract_installer_url(std::string_view page, std::string_view link_prefix);

// ---- Download folders -------------------------------------------------------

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

// The first candidate that can be made, is the user's alone (see
// check_folder_is_users) and takes a new file; else "downloadFailed" with one
// note per candidate.
Expected<std::filesystem::path, CommandError> prepare_download_dir(
    const std::vector<std::filesystem::path>& candidates);

// The first candidate holding an installer that is not a folder. Creates nothing.
std::optional<std::filesystem::path> find_downloaded_installer(const std::vector<std::filesystem::path>& candidates);

// ---- Progress ---------------------------------------------------------------

using DownloadClock = std::chrono::steady_clock;

// 0 without a total; else the share in per cent, at most 100, with its fraction.
double download_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// Decides after each piece of the body whether a "downloading" event goes out:
// when 50 ms or more have passed since the last event, or when a known total has
// been reached. Only an event sent moves the time of the last event.
class ProgressThrottle {
 public:
  ProgressThrottle(std::optional<std::uint64_t> total, DownloadClock::time_point last_event)
      : total_(total), last_event_(last_event) {}

  std::optional<DownloadProgress> after_piece(std::uint64_t downloaded, DownloadClock::time_point now);

 private:
  std::optional<std::uint64_t> total_;
  DownloadClock::time_point last_event_;
};

// ---- The commands -----------------------------------------------------------

// Selects the file in the file manager; "openFolderFailed" when that is refused.
Expected<void, CommandError> reveal_in_explorer(Processes& processes, const std::filesystem::path& file);

struct InstallerDownload {
  HttpClientFactory* http = nullptr;
  Processes* processes = nullptr;
  InstallerAddresses addresses = installer_addresses();
  // Read when the folder is chosen, after the file response has arrived.
  std::function<std::vector<std::filesystem::path>()> candidates;
  // One progress event; a failure to deliver it is the receiver's to ignore.
  std::function<void(const DownloadProgress&)> emit;
  std::function<DownloadClock::time_point()> now = [] { return DownloadClock::now(); };
};

Expected<DownloadResult, CommandError> download_apo_installer(const InstallerDownload& parts);

// What the two commands are given by the program.
struct InstallerCommandParts {
  InstallerAddresses addresses = installer_addresses();
  std::function<DownloadFolderSources()> folders = download_folder_sources_from_system;
};

Expected<DownloadResult, CommandError> open_installer_location(Processes& processes,
                                                               const std::vector<std::filesystem::path>& candidates);

}  // namespace zv::eqapo
