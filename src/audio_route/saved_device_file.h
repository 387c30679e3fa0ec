#pragma once
// The saved playback device kept on disk as well, so that a run that ends without
// giving it back (a crash, a kill) does not take the way back with it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "audio_route/route_reply.h"

namespace zv {

using SavedDevice = RouteDevice;

// One small file: the device id on the first line, its name on the second.
class SavedDeviceFile {
 public:
  using Warning = std::function<void(std::string_view line)>;

  // `warn` takes one line for each write or removal that fails; nothing else is
  // reported, since a file that cannot be kept only costs the crash recovery.
  SavedDeviceFile(std::filesystem::path file, Warning warn);

  const std::filesystem::path& path() const { return file_; }

  // Replaces the file with `device`, making its folder when missing.
  void keep(const SavedDevice& device) const;
  // The device the file names; none when there is no file or it names no id.
  std::optional<SavedDevice> read() const;
  // Removes the file; a missing file is no failure.
  void forget() const;

 private:
  std::filesystem::path file_;
  Warning warn_;
};

// Where the program keeps it: in the user's state folder, or none when the system
// names none.
std::optional<std::filesystem::path> saved_device_file_path();

}  // namespace zv
