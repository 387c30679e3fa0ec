#pragma once
// Reads the capture ring at a rate steered by its fill, so two devices on independent
// clocks meet without dropping or repeating frames: linear interpolation between the two
// input frames around a fractional read point that advances by `ratio` per output frame.

#include <cstdint>

#include "audio_engine/dsp_state.h"
#include "audio_engine/engine_stats.h"
#include "audio_engine/now_unix_ms.h"
#include "realtime/sample_ring.h"

namespace zv {

// Gain of the integral steering, per block, in ratio units per fill error weighted by the
// block's share of the ring. Small against the proportional term, so the table of the
// first callback (0.995, 1.0, 1.005) still holds while a constant clock offset is steered
// out within a few seconds.
inline constexpr float kDriftIntegralGain = 4e-4f;

struct DriftResampler {
  explicit DriftResampler(std::uint64_t frames) noexcept : ring_frames(frames) {}

  std::uint64_t ring_frames;  // capacity of the sample ring in stereo frames
  StereoFrame previous;
  StereoFrame next;
  float phase = 0.0f;
  float ratio = 1.0f;
  bool primed = false;
  // The steady clock offset learnt so far (integral of the fill error).
  float drift = 0.0f;
  // Whether the ring held enough at the latest callback to start reading.
  bool may_prime = false;
};

// Sets the ratio for one render callback from the fill (stereo frames) at its start and
// the number of frames it renders.
void steer_resampler(DriftResampler& resampler, std::uint64_t fill_frames, std::uint64_t block_frames) noexcept;

// One output frame. A frame missing from the ring plays as silence and is counted as an
// underrun once the engine has run for a second; the resampler then waits for the ring to
// refill before it reads again.
StereoFrame read_resampled_frame(DriftResampler& resampler, SampleRingConsumer& ring, EngineStats& stats,
                                 const EngineClock& clock) noexcept;

}  // namespace zv
