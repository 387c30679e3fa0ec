#pragma once
// Starts of outside programs that may ask for administrator rights themselves: the
// update installer, the APO setup program and the device selector carry a manifest
// that does, and a caller without those rights cannot start them directly (the system
// answers ERROR_ELEVATION_REQUIRED). Such a start is made again through the consent
// prompt, with the same arguments, the same working folder and the same wait.

#include <filesystem>
#include <string>
#include <vector>

#include "base/expected.h"
#include "platform/process.h"

namespace zv::app {

// The system's number for a program that needs rights the caller lacks.
inline constexpr int kElevationRequired = 740;

// `start_detached`, through the consent prompt when the program needs it; not waited for.
Expected<void, ProcessError> start_detached_elevating(Processes& processes, const std::filesystem::path& program,
                                                      const std::vector<std::string>& args, const DetachedStart& how);

// `run_hidden`, through the consent prompt when the program needs it, waited for
// without a limit; the elevated program's output cannot reach the caller, so its
// run answers the exit code with empty output.
Expected<ProcessOutput, ProcessError> run_hidden_elevating(Processes& processes, const std::filesystem::path& program,
                                                           const std::vector<std::string>& args);

}  // namespace zv::app
