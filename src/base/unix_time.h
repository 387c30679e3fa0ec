#pragma once

#include <cstdint>

namespace zv {

// Unix time in milliseconds; 0 when the clock reads before 1970.
std::uint64_t now_unix_ms() noexcept;

}  // namespace zv
