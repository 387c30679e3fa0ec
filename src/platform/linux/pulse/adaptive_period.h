#pragma once
// What a stream keeps queued or asks the graph for (the PulseAudio render target, the
// PipeWire period), grown after an underrun or a missed cycle and brought back after a
// quiet spell, as a sound server adapts its own latency. Times are microseconds on any
// steady clock the caller keeps; nothing here reads a clock.

#include <cstdint>

namespace zv::audio {

struct PeriodLimits {
  std::uint32_t floor_us;
  std::uint32_t step_us;
  std::uint32_t ceiling_us;
  std::uint64_t settle_us;  // how long a change has to take effect before the next
  std::uint64_t quiet_us;   // how long without a miss brings the period a step back
};

class AdaptivePeriod {
 public:
  explicit AdaptivePeriod(PeriodLimits limits) : limits_(limits), target_us_(limits.floor_us) {}

  std::uint32_t target_us() const { return target_us_; }

  // A missed cycle at `now_us`: a step more, unless the last change is still settling.
  // True when the target changed.
  bool on_miss(std::uint64_t now_us);

  // Looked at regularly: true when a quiet spell since the last miss and the last change
  // brought the target a step back.
  bool on_quiet_check(std::uint64_t now_us);

 private:
  PeriodLimits limits_;
  std::uint32_t target_us_;
  bool changed_ = false;
  bool missed_ = false;
  std::uint64_t changed_at_us_ = 0;
  std::uint64_t missed_at_us_ = 0;
};

}  // namespace zv::audio
