#pragma once
// File writes that must not go where they were not meant to: appending to a
// file that exists (never creating it), optionally refusing a symbolic link or
// reparse point, and creating a file only when nothing has that name yet; and
// appends of whole records by several writers at once.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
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

// Opens the file for appending, creating it when missing, and hands all of
// `bytes` to the system in one write. Every write lands at the end of the file
// as it is at that moment, so writers in several threads or processes never
// overwrite each other's records (O_APPEND; FILE_APPEND_DATA on Windows).
std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes);

// append_to_file for a file in a folder that others may write in: a final
// link is refused, and so is a file that is no regular file of the running
// user's (EACCES), which another user could have put there to have it written;
// a FIFO there is refused without waiting for a reader.
// On POSIX the file is the user's alone: made 0600, and one that others may
// read or write is closed to them first. A file that already holds
// `start_again_at` bytes or more is emptied before the bytes are appended, so
// a log kept this way stays bounded.
std::error_code append_to_own_file(const std::filesystem::path& path, std::string_view bytes,
                                   std::uint64_t start_again_at = UINT64_MAX);

// Creates the file with `bytes`, failing when anything (a dangling link
// included) already has its name.
std::error_code create_new_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the file for writing through the C library, failing when anything (a
// link, dangling or not, included) already has its name; nullptr on failure,
// with last_file_error() set. Where others could have put something at the
// name first, what is there is never written through.
std::FILE* create_new_for_writing(const std::filesystem::path& path);

// Opens the file for writing whole through the C library ("wb": created when
// absent, emptied when present); nullptr on failure, with last_file_error() set.
std::FILE* open_for_writing(const std::filesystem::path& path);
// The same, refusing a final link or reparse point (see FinalLink) instead of
// writing to where it leads.
std::FILE* open_for_writing(const std::filesystem::path& path, FinalLink link);

// A file this process is still writing, kept from remove_abandoned_files for as
// long as the hold lives (POSIX: a lock on it; Windows: a handle that shares no
// deletion). Released before the file is renamed.
class FileHold {
 public:
  FileHold() = default;
  // Holds the file that `writing` has open (a null stream holds nothing).
  explicit FileHold(std::FILE* writing);
  FileHold(FileHold&& other) noexcept : held_(other.held_) { other.held_ = -1; }
  FileHold& operator=(FileHold&& other) noexcept {
    if (this != &other) {
      release();
      held_ = other.held_;
      other.held_ = -1;
    }
    return *this;
  }
  FileHold(const FileHold&) = delete;
  ~FileHold() { release(); }
  void release();

 private:
  std::intptr_t held_ = -1;
};

// Removes the regular files of the running user's in `folder` whose names
// `ours` accepts and that no writer holds (see FileHold): what a killed process
// or a failed write of an earlier run left. Nothing is reported.
void remove_abandoned_files(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& ours);

// The system's error number of the last failed C-library file call, for
// os_error_text: errno on POSIX, the C runtime's Windows error on Windows.
int last_file_error();

// last_file_error() as an error code of the system's category; EIO when the
// failed call set none, so a failure never reads as success.
inline std::error_code last_file_error_code() {
  const int code = last_file_error();
  return std::error_code(code != 0 ? code : EIO, std::system_category());
}

// Creates the folder and every missing parent; an existing folder is no error.
// The error carries the system's own number (on Windows a Windows error, not a
// C library errno), so its text is the one os_error_text gives for it. Each
// folder made is given to the user an elevated copy acts for as
// give_to_folder_user says.
std::error_code create_folders(const std::filesystem::path& folder);

// An elevated copy (POSIX: the administrator acting for the user pkexec names)
// keeps the user's folders the user's: what it has just made at `made` (a file
// or a folder, not followed when a link) is given to the folder's owner when the
// folder it lies in belongs to that user, so the user's own copy can go on
// reading and replacing it. Nothing happens otherwise, nor on Windows, where an
// elevated copy is the user. The new-file helpers here and replace_file do this
// themselves.
void give_to_folder_user(const std::filesystem::path& made);

// Whether `error` is the refusal of a final link by append_to_existing_file.
bool is_final_link_refusal(const std::error_code& error);

}  // namespace zv
