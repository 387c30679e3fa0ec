#pragma once
// The stream callbacks' clock, moved by the test.

#include <cstdint>

#include "audio_engine/engine_clock.h"

namespace zv::test {

struct VirtualClock {
  std::uint64_t now_ms = 0;
  // The monotonic clock; left at 0 it follows now_ms.
  std::uint64_t now_ns = 0;
  EngineClock clock() {
    EngineClock c;
    c.read = [](void* self) noexcept { return static_cast<VirtualClock*>(self)->now_ms; };
    c.read_ns = [](void* self) noexcept {
      auto* clock = static_cast<VirtualClock*>(self);
      return clock->now_ns != 0 ? clock->now_ns : clock->now_ms * 1000000;
    };
    c.context = this;
    return c;
  }
};

}  // namespace zv::test
