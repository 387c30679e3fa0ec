#pragma once

#include <string_view>
#include <system_error>

namespace zv {

// Writes every byte to an open descriptor, again after an interrupted or short write;
// the first failure is answered. The descriptor stays open.
std::error_code write_all(int fd, std::string_view bytes);

}  // namespace zv
