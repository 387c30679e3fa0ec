#pragma once
// The downloaded installer shown in the file manager: after its download, and
// on request from the folder an earlier download left it in.

#include <filesystem>
#include <vector>

#include "base/expected.h"
#include "platform/process.h"
#include "records/apo_results.h"
#include "records/command_error.h"

namespace zv::eqapo {

// Selects the file in the file manager; "openFolderFailed" when that is refused.
Expected<void, CommandError> reveal_in_explorer(Processes& processes, const std::filesystem::path& file);

// The installer found among the candidates (see find_downloaded_installer),
// shown; "installerMissing" when there is none or its size cannot be read.
Expected<DownloadResult, CommandError> open_installer_location(Processes& processes,
                                                               const std::vector<std::filesystem::path>& candidates);

}  // namespace zv::eqapo
