#pragma once
// Binding Equalizer APO to playback devices through its DeviceSelector.exe:
// opening the copy delivered with the program, and the complete binding in
// which an elevated copy of the program (the finishing mode) runs Equalizer
// APO's own selector and then makes config.txt include our curve file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apo_integration/eqapo_config_files.h"
#include "base/expected.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "records/apo_results.h"
#include "records/command_error.h"

namespace zv::eqapo {

inline constexpr std::string_view kDeviceSelectorName = "DeviceSelector.exe";
inline constexpr std::string_view kDefaultDeviceSelector = "C:\\Program Files\\EqualizerAPO\\DeviceSelector.exe";
inline constexpr std::uint32_t kBindingWaitLimitMs = 1'800'000;  // 30 minutes

// Equalizer APO's selector, beside its configuration folder; the default
// installation's when the folder has no parent.
std::filesystem::path device_selector_path(const std::filesystem::path& config_dir);

// The selector delivered with the program: in the resource folder, else (in
// development builds only) in the development folder; each only when a
// regular file is there.
std::optional<std::filesystem::path> bundled_device_selector(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& development_dir);

// The development folder of this build: set in debug builds only.
std::optional<std::filesystem::path> development_selector_dir();

// Starts the bundled selector in its own folder and does not wait for it; the
// error is the text the page shows.
Expected<void, std::string> open_apo_device_selector(Processes& processes,
                                                     const std::optional<std::filesystem::path>& selector);

// The answer for an elevated run of `program` that gave no exit code.
CommandError elevated_run_error(const ElevatedRunError& error, const std::filesystem::path& program);

// The first copy's half of the binding, blocking for as long as the elevated
// copy runs (at most the wait limit). `own_exe` is the program's own file or
// the system's error number.
Expected<DeviceBindingResult, CommandError> finish_device_selector_setup(
    Processes& processes, const std::filesystem::path& config_dir, const Expected<std::filesystem::path, int>& own_exe,
    std::uint32_t limit_ms = kBindingWaitLimitMs);

// The elevated copy's steps; answers the exit code (0 or 1). Its folder comes
// from the registry alone, and must be absolute.
int finish_apo_setup_mode(Registry& registry, Processes& processes, const ErrorLine& error_line);

}  // namespace zv::eqapo
