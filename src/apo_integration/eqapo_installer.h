#pragma once
// Equalizer APO's installer downloaded: the direct mirror link read from its
// public download page (eqapo_installer_page.h), the installer streamed into a
// download folder of the user (eqapo_download_folder.h) with progress events,
// checked to be a Windows program, and shown in the file manager
// (eqapo_installer_location.h). The installer is only fetched and shown, never
// started.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apo_integration/eqapo_download_folder.h"
#include "apo_integration/eqapo_installer_page.h"
#include "base/expected.h"
#include "platform/http.h"
#include "platform/process.h"
#include "records/apo_results.h"
#include "records/command_error.h"

namespace zv::eqapo {

inline constexpr std::string_view kPartialFileSuffix = ".part";
inline constexpr std::string_view kInstallerUserAgent = "Zorvelin/0.1 (Windows; Equalizer APO installer)";
inline constexpr std::string_view kInstallerPageAccept = "text/html,application/xhtml+xml";
inline constexpr std::string_view kInstallerFileAccept = "application/octet-stream";
// A decimal million: a mirror's HTML error page is smaller than any real installer.
inline constexpr std::uint64_t kSmallestInstallerBytes = 1000000;
// The installer is a few MiB; a body past this is no installer of Equalizer APO,
// and reading on would fill the download folder.
inline constexpr std::uint64_t kLargestInstallerBytes = 64 * 1024 * 1024;
// The download page is some hundred KiB of HTML, held whole to find the link.
inline constexpr std::uint64_t kInstallerPageCap = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kProgressInterval{50};
inline constexpr std::chrono::milliseconds kInstallerConnectLimit{30000};
inline constexpr std::chrono::milliseconds kInstallerRequestLimit{600000};
inline constexpr std::string_view kDownloadProgressEvent = "apo-download-progress";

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

// ---- The download -----------------------------------------------------------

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

}  // namespace zv::eqapo
