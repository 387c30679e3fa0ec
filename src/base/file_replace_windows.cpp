#include <windows.h>

#include <string>

#include "base/file_replace.h"
#include "base/path_display.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::error_code write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

// A leftover of an earlier write: one that a writer still has open cannot be
// deleted (its handle shares no deletion), so only the abandoned ones go.
void remove_leftovers(const fs::path& file) {
  const std::string name = path_display(file.filename());
  remove_abandoned_files(file.parent_path(),
                         [&name](std::string_view entry) { return is_replacement_temporary(entry, name); });
}

bool set_length(HANDLE file, LONGLONG length) {
  LARGE_INTEGER at{};
  at.QuadPart = length;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// The file is lengthened to hold the new bytes before any old byte is
// overwritten, and cut to their length only after: a full disk leaves the old
// file whole.
std::error_code rewrite_in_place(const fs::path& file, std::string_view bytes) {
  HANDLE out =
      CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return last_error();
  std::error_code failed;
  LARGE_INTEGER old_size{};
  const auto new_size = static_cast<LONGLONG>(bytes.size());
  if (!GetFileSizeEx(out, &old_size)) failed = last_error();
  if (!failed && new_size > old_size.QuadPart && !set_length(out, new_size)) {
    failed = last_error();
    (void)set_length(out, old_size.QuadPart);
  }
  if (!failed && !SetFilePointerEx(out, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) failed = last_error();
  if (!failed) failed = write_all(out, bytes);
  if (!failed && !set_length(out, new_size)) failed = last_error();
  if (!CloseHandle(out) && !failed) failed = last_error();
  return failed;
}

}  // namespace

std::error_code replace_file(const fs::path& file, std::string_view bytes, const FileReplacement& how) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
  if (existed && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::make_error_code(std::errc::is_a_directory);
  if (existed && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (how.link == FinalLink::refuse) return {ERROR_CANT_ACCESS_FILE, std::system_category()};
    // The file the link leads to is written; the link stays.
    return rewrite_in_place(file, bytes);
  }
  // A read-only file stays so: refused as writing over it would be.
  if (existed && (attributes & FILE_ATTRIBUTE_READONLY)) return {ERROR_ACCESS_DENIED, std::system_category()};

  remove_leftovers(file);
  const fs::path temp = replacement_temporary(file);
  HANDLE out = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    // Only a folder that refuses a new file for want of rights leaves writing in
    // place: on a full disk that would throw the old contents away before the
    // new ones fit.
    const DWORD refused = GetLastError();
    if (refused != ERROR_ACCESS_DENIED && refused != ERROR_WRITE_PROTECT) {
      return {static_cast<int>(refused), std::system_category()};
    }
  } else {
    std::error_code failed = write_all(out, bytes);
    if (!failed && !FlushFileBuffers(out)) failed = last_error();
    if (!CloseHandle(out) && !failed) failed = last_error();
    if (failed) {
      DeleteFileW(temp.c_str());
      return failed;
    }
    const std::error_code refused =
        how.rename
            ? how.rename(temp, file)
            : (MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? std::error_code() : last_error());
    if (!refused) return {};
    DeleteFileW(temp.c_str());
  }
  return rewrite_in_place(file, bytes);
}

}  // namespace zv
