#pragma once
// How much the render stream keeps queued in the server, adapted as a sound server adapts
// its own latency: the floor while nothing goes wrong, a step more after an underrun, a
// step back after a quiet minute. Times are the caller's clock in microseconds, so the
// steps can be driven by a clock of the test's own.

#include <cstdint>
#include <optional>

#include "platform/linux/pulse/adaptive_period.h"

namespace zv::audio::pulse {

// The render stream starts at its floor, 10 ms queued, and grows by 5 ms after an
// underrun (at most once a second, the time a new target takes to fill) up to 30 ms; a
// minute without one brings it 5 ms back.
inline constexpr std::uint32_t kRenderFloorMicroseconds = 10000;
inline constexpr std::uint32_t kRenderStepMicroseconds = 5000;
inline constexpr std::uint32_t kRenderCeilingMicroseconds = 30000;
inline constexpr std::uint64_t kRenderQuietMicroseconds = 60000000;
inline constexpr std::uint64_t kRenderSettleMicroseconds = 1000000;

class RenderTarget {
 public:
  std::uint32_t microseconds() const { return period_.target_us(); }

  // An underrun at `now`: the new target, unless the last change is still filling the
  // queue or the target is at its ceiling.
  std::optional<std::uint32_t> on_underrun(std::uint64_t now) {
    return period_.on_miss(now) ? std::optional(period_.target_us()) : std::nullopt;
  }

  // The stream asked for data at `now`: the target a step lower after a minute without an
  // underrun and without a change, else nothing.
  std::optional<std::uint32_t> on_request(std::uint64_t now) {
    return period_.on_quiet_check(now) ? std::optional(period_.target_us()) : std::nullopt;
  }

 private:
  AdaptivePeriod period_{PeriodLimits{kRenderFloorMicroseconds, kRenderStepMicroseconds, kRenderCeilingMicroseconds,
                                      kRenderSettleMicroseconds, kRenderQuietMicroseconds}};
};

}  // namespace zv::audio::pulse
