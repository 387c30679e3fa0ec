#pragma once
// Folders and files the system names for the running process.

#include <filesystem>

#include "base/expected.h"

namespace zv {

// The running program's own file, with links resolved. The error is the system's
// error code (see os_error_text).
Expected<std::filesystem::path, int> current_exe_path();

// The temporary folder: TMPDIR (else /tmp) on POSIX, the system's temporary path on
// Windows. Not checked for existence.
std::filesystem::path temp_dir();

}  // namespace zv
