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

#if !defined(_WIN32)
// The sources where there is no LOCALAPPDATA or APPDATA: the user's data and
// configuration folders take their places (XDG_DATA_HOME, else ~/.local/share;
// XDG_CONFIG_HOME, else ~/.config), so the page's data survives a restart of
// the machine. An elevated copy is handed the HOME and XDG folders of the user
// who started it: its page data goes to the folders of its own user instead
// (its home in the user database, and its own folder under the temporary
// folder), never into the user's, where it would leave files the user's own
// copy cannot use.
DataFolderSources xdg_data_folder_sources();
#endif

// In trial order: LOCALAPPDATA, APPDATA, the temporary folder, beside the program.
std::vector<std::filesystem::path> data_folder_candidates(const DataFolderSources& sources);

// Creates (private to the user) and probes the candidates in order. Writes the
// lines "[澜岑] WebView2 data directory unavailable: …" for each failure and
// "[澜岑] WebView2 data directory: …" for the one chosen.
zv::Expected<std::filesystem::path, std::string> choose_data_folder(
    const std::vector<std::filesystem::path>& candidates, zv::MoveFunction<void(std::string_view)>& error_line);

}  // namespace zv::app
