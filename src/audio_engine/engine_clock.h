#pragma once

#include <cstdint>

#include "base/unix_time.h"

namespace zv {

// The millisecond clock the callbacks read. The engine uses the wall clock; tests drive
// a virtual one.
struct EngineClock {
  std::uint64_t (*read)(void* context) noexcept = [](void*) noexcept { return now_unix_ms(); };
  void* context = nullptr;
  std::uint64_t now() const noexcept { return read(context); }
};

}  // namespace zv
