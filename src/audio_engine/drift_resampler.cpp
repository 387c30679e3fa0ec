#include "audio_engine/drift_resampler.h"

#include <algorithm>
#include <cmath>

namespace zv {

namespace {

void count_missing_frame(EngineStats& stats, const EngineClock& clock) noexcept {
  const std::uint64_t now = clock.now();
  const std::uint64_t start = stats.engineStartMs.load(std::memory_order_relaxed);
  // The first second after the start plays silence while the ring fills; that is not an
  // underrun.
  if (now > start && now - start > 1000) stats.underruns.fetch_add(1, std::memory_order_relaxed);
}

// Takes one whole stereo frame, so left and right can never trade places; a frame the
// ring does not hold reads as silence and is counted.
StereoFrame read_frame(DriftResampler& r, SampleRingConsumer& ring, EngineStats& stats,
                       const EngineClock& clock) noexcept {
  float values[2];
  if (!ring.pop_frame(values, 2)) {
    count_missing_frame(stats, clock);
    r.refilling = true;
    return {};
  }
  return {values[0], values[1]};
}

void drop_frames(SampleRingConsumer& ring, std::uint64_t frames) noexcept {
  float values[2];
  for (std::uint64_t n = 0; n < frames && ring.pop_frame(values, 2); ++n) {
  }
}

}  // namespace

void steer_resampler(DriftResampler& r, std::uint64_t fill_frames, std::uint64_t block_frames, std::uint64_t in_flight,
                     std::uint64_t capture_block) noexcept {
  r.ring_was_empty = fill_frames == 0;
  if (r.ring_frames == 0) {
    r.ratio = 1.0f;
    return;
  }
  const float ring = float(r.ring_frames);
  const float block = float(block_frames);
  // The ring's level over time is what is kept at half the ring. The fill read at the
  // start of a render callback is half a render block above it (the callback takes its
  // block right after), and the fill with the frames in flight added is half a capture
  // block above that (a block's frames reach the ring together, the last of them when it
  // arrives).
  const float target = 0.5f * ring + 0.5f * block + 0.5f * float(capture_block);
  in_flight = std::min(in_flight, capture_block);
  // Reading starts only with about half a ring waiting, so the first blocks cannot drain
  // it at once; whatever waits above the target then is dropped.
  r.may_prime = r.primed || 2 * fill_frames + block_frames >= r.ring_frames;
  if (!r.primed && r.may_prime && block_frames > 0) {
    const auto keep = std::uint64_t(std::lround(target));
    const std::uint64_t seen = fill_frames + in_flight;
    r.excess = std::min(fill_frames, seen > keep ? seen - keep : 0);
    fill_frames -= r.excess;
  }
  const float error = (float(fill_frames + in_flight) - target) / ring;
  const float wanted = 1.0f + 0.01f * error + r.drift;
  r.ratio = std::clamp(wanted, kMinRatio, kMaxRatio);
  // No integration while the ratio sits at a limit the error pushes it against: the
  // learnt offset would wind up there and overshoot the fill for many seconds after.
  const bool pushed_against_limit = (wanted > kMaxRatio && error > 0.0f) || (wanted < kMinRatio && error < 0.0f);
  // Nor while the ring refills after running dry: that shortfall is missing frames, not a
  // clock offset, and learning it would overshoot the fill once it is made up.
  r.mean_error += (error - r.mean_error) * std::min(1.0f, 4.0f * block / ring);
  if (r.refilling && r.mean_error >= 0.0f) r.refilling = false;
  if (r.primed && !pushed_against_limit && !r.refilling) {
    r.drift = std::clamp(r.drift + kDriftIntegralGain * error * block / ring, kMinRatio - 1.0f, kMaxRatio - 1.0f);
  }
}

StereoFrame read_resampled_frame(DriftResampler& r, SampleRingConsumer& ring, EngineStats& stats,
                                 const EngineClock& clock) noexcept {
  if (!r.primed) {
    if (!r.may_prime) {
      if (r.ring_was_empty) count_missing_frame(stats, clock);
      return {};
    }
    drop_frames(ring, r.excess);
    r.excess = 0;
    r.previous = read_frame(r, ring, stats, clock);
    r.next = read_frame(r, ring, stats, clock);
    r.primed = true;
  }
  while (r.phase >= 1.0f) {
    r.previous = r.next;
    r.next = read_frame(r, ring, stats, clock);
    r.phase -= 1.0f;
  }
  const StereoFrame out{r.previous.left + (r.next.left - r.previous.left) * r.phase,
                        r.previous.right + (r.next.right - r.previous.right) * r.phase};
  r.phase += r.ratio;
  return out;
}

}  // namespace zv
