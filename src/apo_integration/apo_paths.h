#pragma once
// Where the APO commands find their files and outside programs. The program
// uses the defaults; tests point every entry at a temporary folder.

#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.h"
#include "platform/shell.h"

namespace zv {

struct ApoPaths {
  // The environment variable naming the machine-wide program-data folder, read
  // on every write of the settings file.
  std::string program_data_variable = "ProgramData";
  // Written by the maker's APO component at a fixed place, whatever the
  // environment says.
  std::filesystem::path spectrum_file = "C:\\ProgramData\\Zorvelin3\\apo-spectrum.bin";
  // Empty: the shell's resource folder, the folder of the files delivered with
  // the program.
  std::optional<std::filesystem::path> resource_folder;
};

// The folder of the settings file under the program-data folder.
inline constexpr const char* kApoDataFolderName = "Zorvelin3";
inline constexpr const char* kApoSettingsFileName = "apo-config.ini";

// The resource folder the commands use: the override, else the shell's.
Expected<std::filesystem::path, std::string> apo_resource_folder(const ApoPaths& paths, const shell::App& app);

}  // namespace zv
