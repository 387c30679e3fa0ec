/*
 * Answers the same questions through Win32 calls. The program and temporary paths come from the
 * system, while the checks on rights and owners succeed without looking at the folder. An
 * OpenedFolder holds no descriptor here: its path is the name it was given, so it does not follow
 * a folder that is moved.
 */
#include <windows.h>

#include <string>

#include "base/env.h"
#include "base/file_write.h"
#include "base/system_paths.h"

namespace zv {

Expected<std::filesystem::path, int> current_exe_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return unexpected(static_cast<int>(GetLastError()));
    // A full buffer means the name was cut short.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path temp_dir() {
  // GetTempPath2W (newer systems) skips the per-user folder for SYSTEM processes.
  using GetTempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  GetTempPathFn get_temp_path = GetTempPathW;
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (FARPROC p = GetProcAddress(kernel, "GetTempPath2W")) {
      // The step through void (*)() avoids compiler warnings about casting between unlike function
      // types.
      get_temp_path = reinterpret_cast<GetTempPathFn>(reinterpret_cast<void (*)()>(p));
    }
  }
  std::wstring buffer(MAX_PATH + 1, L'\0');
  const DWORD n = get_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
  // 0 is a failure, and a number above the buffer's size is the size that would be needed, not a
  // length. Both take the fixed folder, so the caller gets a path in each case.
  if (n == 0 || n > buffer.size()) return std::filesystem::path(L"C:\\Windows\\Temp\\");
  buffer.resize(n);
  return std::filesystem::path(buffer);
}

Expected<FolderPrivacy, int> make_folder_private(const std::filesystem::path&) {
  return FolderPrivacy::private_to_user;
}

Expected<void, int> check_folder_is_users(const std::filesystem::path&) { return {}; }

std::filesystem::path private_temp_folder_path() { return temp_dir(); }

Expected<std::filesystem::path, int> make_private_temp_folder() { return temp_dir(); }

Expected<std::filesystem::path, int> make_new_private_temp_folder() { return temp_dir(); }

std::optional<std::filesystem::path> user_runtime_folder() { return std::nullopt; }

std::optional<std::filesystem::path> user_download_folder() { return std::nullopt; }

std::optional<std::filesystem::path> user_state_folder() {
  auto folder = env_var_path("LOCALAPPDATA");
  // A relative value would depend on the current folder, so it counts as none.
  if (!folder || !folder->is_absolute()) return std::nullopt;
  return folder;
}

Expected<std::filesystem::path, int> administrators_program(const std::filesystem::path& file) { return file; }

Expected<OpenedFolder, int> OpenedFolder::open(const std::filesystem::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return unexpected(static_cast<int>(GetLastError()));
  // The attributes are those of the link itself. This test comes before the one for a folder
  // because a link to a folder carries both attributes and would pass as a plain one.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return unexpected(static_cast<int>(ERROR_CANT_ACCESS_FILE));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return unexpected(static_cast<int>(ERROR_DIRECTORY));
  return OpenedFolder(-1, folder);
}

// An elevated copy on Windows is the user: the folder is the user's as named.
Expected<OpenedFolder, int> OpenedFolder::open_for_user(const std::filesystem::path& folder, bool make_missing) {
  if (make_missing) {
    if (const std::error_code failed = create_folders(folder)) return unexpected(failed.value());
  }
  return OpenedFolder(-1, folder);
}

// fd_ is -1 throughout on Windows and the destructor closes nothing, so the source needs no reset.
OpenedFolder::OpenedFolder(OpenedFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {}

OpenedFolder::~OpenedFolder() = default;

}  // namespace zv
