#pragma once
// The web view's data folder: where the page's profile, and so its local storage,
// lives. The first candidate that can be created and written wins; every one that
// fails is reported and named in the error when none is left.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/move_function.h"

namespace zv::app {

inline constexpr std::string_view kProbeFileName = ".zorvelin-write-probe";

// Where the candidates come from; a missing source leaves its candidate out.
struct DataFolderSources {
  std::optional<std::filesystem::path> local_app_data;  // LOCALAPPDATA
  std::optional<std::filesystem::path> app_data;        // APPDATA
  std::filesystem::path temp;                           // the temporary folder
  std::optional<std::filesystem::path> exe;             // the program's own file
};

DataFolderSources data_folder_sources_from_system();

// In trial order: LOCALAPPDATA, APPDATA, the temporary folder, beside the program.
std::vector<std::filesystem::path> data_folder_candidates(const DataFolderSources& sources);

// Creates (private to the user) and probes the candidates in order. Writes the
// lines "[澜岑] WebView2 data directory unavailable: …" for each failure and
// "[澜岑] WebView2 data directory: …" for the one chosen.
zv::Expected<std::filesystem::path, std::string> choose_data_folder(
    const std::vector<std::filesystem::path>& candidates, zv::MoveFunction<void(std::string_view)>& error_line);

}  // namespace zv::app
