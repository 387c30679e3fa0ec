#pragma once
// The registry on Linux: a file of ours under the user's configuration folder that
// keeps every value with its type and bytes. Keys exist once a value was written
// under them; the current user's Run key always exists, as on Windows, and its
// value "Zorvelin" also writes or removes an XDG autostart entry, so the program's
// autostart switch really starts it with the desktop session.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "platform/registry.h"

namespace zv {

struct FileRegistryPaths {
  std::filesystem::path store_file;        // the values
  std::filesystem::path autostart_folder;  // where "zorvelin.desktop" goes
};

// $XDG_CONFIG_HOME (else $HOME/.config): zorvelin/registry.json and autostart/.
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
