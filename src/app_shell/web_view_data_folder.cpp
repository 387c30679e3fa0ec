/*
 * Finds a folder where the web view can keep its data, by trying candidates until one takes a real
 * file. Sources read from the environment and the system become an ordered candidate list, which
 * is then probed in turn. The first folder that passes is made private and returned; if it cannot
 * be made private, that is reported and the folder is used all the same. Rejected candidates are
 * logged as they fail, and their reasons are joined into the final error.
 */
#include "app_shell/web_view_data_folder.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/env.h"
#include "base/file_write.h"
#include "base/os_error.h"
#include "base/path_display.h"
#include "base/system_paths.h"

namespace zv::app {
namespace {

namespace fs = std::filesystem;

// Creates the folder and its missing parents; the ones made here are private to the user.
std::error_code create_private_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code ec;
  // Walks up to the nearest existing ancestor and notes what is missing, which can no longer be
  // told once create_folders has run. For /a/b/c with only /a present, missing holds /a/b/c and
  // /a/b.
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    // A root is its own parent, so without this check a missing root would loop for ever.
    if (p == p.parent_path()) break;
  }
  if (std::error_code failed = create_folders(folder)) return failed;
  for (const fs::path& made : missing) {
    std::error_code ignored;
    // Only folders made here are changed; ones that existed before keep their permissions. A
    // failure does not fail the probe.
    fs::permissions(made, fs::perms::owner_all, fs::perm_options::replace, ignored);
  }
  return {};
}

// Empty when the folder takes a file; else the system's description of why not.
std::optional<std::string> probe(const fs::path& folder) {
  if (std::error_code ec = create_private_folders(folder)) return os_error_text(ec.value());
  const fs::path probe_file = folder / fs::path(std::string(kProbeFileName));
  errno = 0;
  std::FILE* file = open_for_writing(probe_file);
  if (!file) return os_error_text(last_file_error());
  const bool written = std::fwrite("ok", 1, 2, file) == 2;
  // Saved before fclose, which may overwrite the error.
  const int write_error = written ? 0 : last_file_error();
  // The two bytes may sit in the stream's buffer until fclose flushes them, so a full disk can
  // show up only here.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return os_error_text(written ? last_file_error() : write_error);
  std::error_code ignored;
  fs::remove(probe_file, ignored);  // a probe that stays behind does not disqualify the folder
  return std::nullopt;
}

}  // namespace

DataFolderSources data_folder_sources_from_system() {
  DataFolderSources sources;
  sources.local_app_data = env_var_path("LOCALAPPDATA");
  sources.app_data = env_var_path("APPDATA");
  sources.temp = temp_dir();
  if (auto exe = current_exe_path()) sources.exe = *exe;
  return sources;
}

#if !defined(_WIN32)
DataFolderSources xdg_data_folder_sources() {
  DataFolderSources sources = data_folder_sources_from_system();
  // In this case the folders named by the environment are all replaced. Without an own home folder
  // both application folders are dropped, which leaves the temporary folder as the first
  // candidate.
  if (elevated_for_user()) {
    const auto home = own_home_folder();
    sources.local_app_data = home ? std::optional(*home / ".local" / "share") : std::nullopt;
    sources.app_data = home ? std::optional(*home / ".config") : std::nullopt;
    auto temp = make_private_temp_folder();
    sources.temp = temp ? *temp : private_temp_folder_path();
    return sources;
  }
  const auto home = env_var_path("HOME");
  if (!sources.local_app_data) {
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and the default
    // under the home folder applies instead.
    if (auto data = env_var_path("XDG_DATA_HOME"); data && data->is_absolute()) sources.local_app_data = *data;
    else if (home) sources.local_app_data = *home / ".local" / "share";
  }
  if (!sources.app_data) sources.app_data = xdg_config_home();
  return sources;
}
#endif

std::vector<fs::path> data_folder_candidates(const DataFolderSources& sources) {
  std::vector<fs::path> candidates;
  if (sources.local_app_data) candidates.push_back(*sources.local_app_data / "com.zorvelin.apo" / "WebView2");
  if (sources.app_data) candidates.push_back(*sources.app_data / "com.zorvelin.apo" / "WebView2");
  // The one candidate added without a condition, so the list is never empty.
  candidates.push_back(sources.temp / "Zorvelin3" / "WebView2");
  // A path with no parent, or one that is its own parent, names no folder beside the program.
  if (sources.exe && sources.exe->has_parent_path() && sources.exe->parent_path() != *sources.exe) {
    candidates.push_back(sources.exe->parent_path() / "webview-data");
  }
  return candidates;
}

zv::Expected<fs::path, std::string> choose_data_folder(const std::vector<fs::path>& candidates,
                                                       zv::MoveFunction<void(std::string_view)>& error_line) {
  std::vector<std::string> failures;
  for (const fs::path& candidate : candidates) {
    if (auto failure = probe(candidate)) {
      std::string message = path_display(candidate) + ": " + *failure;
      error_line("[澜岑] WebView2 data directory unavailable: " + message);
      failures.push_back(std::move(message));
      continue;
    }
    // The sign-in token lives in this folder: a folder of ours that others may
    // read is made private, and one that cannot be is reported.
    auto privacy = make_folder_private(candidate);
    if (!privacy) {
      error_line("[澜岑] WebView2 data directory cannot be made private: " + path_display(candidate) + ": " +
                 os_error_text(privacy.error()));
    } else if (*privacy == FolderPrivacy::open_to_other_users) {
      error_line("[澜岑] WebView2 data directory cannot be made private: " + path_display(candidate) +
                 ": it belongs to another user");
    }
    error_line("[澜岑] WebView2 data directory: " + path_display(candidate));
    return candidate;
  }
  std::string joined;
  // Two failures a and b are joined as "a; b".
  for (std::size_t i = 0; i < failures.size(); ++i) joined += (i ? "; " : "") + failures[i];
  return zv::unexpected("unable to find a writable WebView2 data directory (" + joined + ")");
}

}  // namespace zv::app
