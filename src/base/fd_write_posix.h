#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace zv {

// Writes every byte to an open descriptor, again after an interrupted or short write;
// the first failure is answered. The descriptor stays open.
std::error_code write_all(int fd, std::string_view bytes);

// give_to_folder_user for a file just made in `folder` and open at `fd`.
void give_to_folder_user(int fd, const std::filesystem::path& folder);

}  // namespace zv
