#pragma once
// Reading a file that another process keeps writing, renaming or deleting: the
// file is opened so that it never stands in that process's way.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/expected.h"

namespace zv {

// At most the first `max_bytes` bytes of the file, fewer when it is shorter.
// Opened for reading only, sharing reading, writing and deleting with everyone.
// The error is the system's error code (see os_error_text).
Expected<std::string, int> read_file_prefix_shared(const std::filesystem::path& file, std::size_t max_bytes);

}  // namespace zv
