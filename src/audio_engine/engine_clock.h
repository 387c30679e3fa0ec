#pragma once

#include <cstdint>

namespace zv {

// Unix time in milliseconds (fraction dropped); 0 while the clock reads before 1970.
std::uint64_t now_unix_ms();

}  // namespace zv
