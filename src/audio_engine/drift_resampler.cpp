#include "audio_engine/drift_resampler.h"

#include <algorithm>

namespace zv {

namespace {

void count_missing_frame(EngineStats& stats, const EngineClock& clock) noexcept {
  const std::uint64_t now = clock.now();
  const std::uint64_t start = stats.engineStartMs.load(std::memory_order_relaxed);
  // The first second after the start plays silence while the ring fills; that is not an
  // underrun.
  if (now > start && now - start > 1000) stats.underruns.fetch_add(1, std::memory_order_relaxed);
}

// Takes one whole stereo frame or none, so left and right can never trade places.
bool read_frame(SampleRingConsumer& ring, StereoFrame& frame) noexcept {
  float values[2];
  if (!ring.pop_frame(values, 2)) return false;
  frame = {values[0], values[1]};
  return true;
}

StereoFrame run_dry(DriftResampler& r, EngineStats& stats, const EngineClock& clock) noexcept {
  count_missing_frame(stats, clock);
  r.primed = false;
  r.may_prime = false;
  r.phase = 0.0f;
  r.previous = {};
  r.next = {};
  return {};
}

}  // namespace

void steer_resampler(DriftResampler& r, std::uint64_t fill_frames, std::uint64_t block_frames) noexcept {
  if (r.ring_frames == 0) {
    r.ratio = 1.0f;
    return;
  }
  const float frames = float(fill_frames);
  const float ring = float(r.ring_frames);
  const float block = float(block_frames);
  // The fill read at the start of a render callback is the top of its cycle; half a block
  // lower is its average, and that average is what is kept at half the ring.
  const float error = (frames - 0.5f * ring - 0.5f * block) / ring;
  r.ratio = std::clamp(1.0f + 0.01f * error + r.drift, 0.995f, 1.005f);
  if (r.primed) r.drift = std::clamp(r.drift + kDriftIntegralGain * error * block / ring, -0.005f, 0.005f);
  // Reading starts (and restarts after running dry) only with about half a ring waiting,
  // so the first blocks cannot drain it at once.
  r.may_prime = r.primed || 2 * fill_frames + block_frames >= r.ring_frames;
}

StereoFrame read_resampled_frame(DriftResampler& r, SampleRingConsumer& ring, EngineStats& stats,
                                 const EngineClock& clock) noexcept {
  if (!r.primed) {
    if (!r.may_prime) return run_dry(r, stats, clock);
    if (!read_frame(ring, r.previous) || !read_frame(ring, r.next)) return run_dry(r, stats, clock);
    r.primed = true;
  }
  while (r.phase >= 1.0f) {
    r.previous = r.next;
    if (!read_frame(ring, r.next)) return run_dry(r, stats, clock);
    r.phase -= 1.0f;
  }
  const StereoFrame out{r.previous.left + (r.next.left - r.previous.left) * r.phase,
                        r.previous.right + (r.next.right - r.previous.right) * r.phase};
  r.phase += r.ratio;
  return out;
}

}  // namespace zv
