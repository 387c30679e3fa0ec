#pragma once
// File writes that must not go where they were not meant to: appending to a
// file that exists (never creating it), optionally refusing a symbolic link or
// reparse point, and creating a file only when nothing has that name yet.

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zv {

// Refuses a final symbolic link (or, on Windows, any reparse point) instead of
// following it. On POSIX the refusal is the error ELOOP; on Windows
// ERROR_CANT_ACCESS_FILE.
enum class FinalLink { follow, refuse };

// Opens the existing file for appending (a file that has vanished is not
// made again), writes all of `bytes` and closes it. Bytes written before a
// failure stay.
std::error_code append_to_existing_file(const std::filesystem::path& path, std::string_view bytes, FinalLink link);

// Creates the file with `bytes`, failing when anything (a dangling link
// included) already has its name.
std::error_code create_new_file(const std::filesystem::path& path, std::string_view bytes);

// Opens the file for writing whole through the C library ("wb": created when
// absent, emptied when present); nullptr on failure, with last_file_error() set.
std::FILE* open_for_writing(const std::filesystem::path& path);

// The system's error number of the last failed C-library file call, for
// os_error_text: errno on POSIX, the C runtime's Windows error on Windows.
int last_file_error();

// Whether `error` is the refusal of a final link by append_to_existing_file.
bool is_final_link_refusal(const std::error_code& error);

}  // namespace zv
