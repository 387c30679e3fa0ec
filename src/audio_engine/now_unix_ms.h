#pragma once

#include <cstdint>

namespace zv {

// Unix time in milliseconds; 0 when the clock reads before 1970.
std::uint64_t now_unix_ms() noexcept;

// The millisecond clock the callbacks read. The engine uses the wall clock; tests drive
// a virtual one.
struct EngineClock {
  std::uint64_t (*read)(void* context) noexcept = [](void*) noexcept { return now_unix_ms(); };
  void* context = nullptr;
  std::uint64_t now() const noexcept { return read(context); }
};

}  // namespace zv
