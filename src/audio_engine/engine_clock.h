#pragma once

#include <chrono>
#include <cstdint>

#include "base/unix_time.h"

namespace zv {

// The clocks the callbacks read: the wall clock in milliseconds for the statistics, and a
// monotonic one in nanoseconds that both stream threads share, for when a capture block
// arrived. The engine uses the system's; tests drive virtual ones.
struct EngineClock {
  std::uint64_t (*read)(void* context) noexcept = [](void*) noexcept { return now_unix_ms(); };
  void* context = nullptr;
  std::uint64_t (*read_ns)(void* context) noexcept = [](void*) noexcept {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  std::uint64_t now() const noexcept { return read(context); }
  std::uint64_t now_ns() const noexcept { return read_ns(context); }
};

}  // namespace zv
