#pragma once
// The registry on Linux: files of ours that keep every value with its type and bytes,
// one per hive. The current user's values live under the user's configuration folder;
// the machine's live in a system file that only the administrator can write, as
// HKEY_LOCAL_MACHINE on Windows: the machine hive names what runs with administrator
// rights (Equalizer APO's installation folder), so no program of the user may set it.
// Keys exist once a value was written under them; the current user's Run key always
// exists, as on Windows, and its value "Zorvelin" also writes or removes an XDG
// autostart entry, so the program's autostart switch really starts it with the
// desktop session.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "platform/registry.h"

namespace zv {

struct FileRegistryPaths {
  std::filesystem::path user_store_file;     // HKEY_CURRENT_USER's values
  std::filesystem::path autostart_folder;    // where "zorvelin.desktop" goes
  std::filesystem::path machine_store_file;  // HKEY_LOCAL_MACHINE's values
};

// The machine hive's file. Machine-wide settings of the host belong under /etc, which
// only the administrator can write and every user can read; the path is fixed, so
// nothing in the environment of an elevated copy can move it.
inline constexpr const char* kMachineRegistryFile = "/etc/zorvelin/registry.json";

// $XDG_CONFIG_HOME (else $HOME/.config): zorvelin/registry.json and autostart/; the
// machine hive in kMachineRegistryFile.
FileRegistryPaths default_file_registry_paths();

class FileRegistry final : public Registry {
 public:
  explicit FileRegistry(FileRegistryPaths paths);

  Expected<std::unique_ptr<RegistryKey>, RegistryError> open_key(RegistryHive hive, const std::string& path,
                                                                 RegistryAccess access,
                                                                 RegistryView view = RegistryView::native) override;

  // Makes an empty key (no-op when it exists); the program itself never creates keys.
  Expected<void, RegistryError> create_key(RegistryHive hive, const std::string& path);

 private:
  friend class FileRegistryKey;
  FileRegistryPaths paths_;
  std::mutex mutex_;
};

// The Exec line of the autostart entry for a Run value's command text: the text is
// one program path, possibly in double quotes.
std::string autostart_exec_line(const std::string& run_command);

}  // namespace zv
