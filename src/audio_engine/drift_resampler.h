#pragma once
// Reads the capture ring at a rate steered by its fill, so two devices on independent
// clocks meet without dropping or repeating frames: the signal is interpolated at a
// fractional read point that advances by `ratio` per output frame. The interpolator is a
// windowed sinc over kResamplerTaps frames around the read point: its response is flat
// within a few thousandths of a dB up to 20 kHz wherever the read point lies, and the
// mirror of the band above half the sampling rate, which a moving read point folds back
// next to each tone, stays 80 dB down for tones up to 20 kHz. A straight line between the
// two nearest frames loses up to 6 dB at 16 kHz half-way between them, so the top end
// would swing as the steering moves the read point; half as many taps roll off above
// 17 kHz (0.9 dB at 20 kHz) and let the mirror of a 20 kHz tone through 25 dB down. At a
// read point on a frame it gives that frame unchanged.

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/dsp_state.h"
#include "audio_engine/engine_clock.h"
#include "audio_engine/engine_stats.h"
#include "realtime/sample_ring.h"

namespace zv {

// The steering learns the clock offset in two steps. For its first kAcquisitionRings
// rings of audio read (10 s at 48 kHz) it steers on the fill as it is, with an integral
// gain of kDriftIntegralGain per block (in ratio units per fill error weighted by the
// block's share of the ring): small against the proportional term, so the table of the
// first callback (0.995, 1.0, 1.005) still holds while a clock offset of 1,000 ppm is
// learnt within a few seconds, before the fill strays far. From then on the fill error is
// smoothed over kSteeringSmoothing rings (2 s) and learnt ten times slower: the fill a
// callback sees carries the lateness of its own wake-up and of the latest capture block's
// (2 ms early or late moves it by 96 frames, 0.7 cents of ratio unsmoothed), and the
// slower integral keeps the loop damped behind the smoothing. Either loop must learn only
// from clock offsets: a ring that ran full is brought back to its target by the capture
// side at once, and one that ran dry by waiting until the target is back.
inline constexpr float kDriftIntegralGain = 4e-4f;
inline constexpr float kSettledIntegralGain = 4e-5f;
inline constexpr float kSteeringSmoothing = 50.0f;
inline constexpr unsigned kAcquisitionRings = 250;

// The range the ratio is held in, and with it the learnt clock offset.
inline constexpr float kMinRatio = 0.995f;
inline constexpr float kMaxRatio = 1.005f;

// Frames the interpolator weighs for each output frame: the frame at or before the read
// point, kResamplerTaps / 2 - 1 before it and kResamplerTaps / 2 after it. Reading runs
// that many frames after the read point, 0.33 ms at 48 kHz.
inline constexpr std::size_t kResamplerTaps = 32;
// The frames reading takes ahead of the first output frame: the one at the read point
// and those after it that the taps weigh.
inline constexpr std::size_t kLookAhead = kResamplerTaps / 2 + 1;

struct DriftResampler {
  explicit DriftResampler(std::uint64_t frames) noexcept : ring_frames(frames) {}

  std::uint64_t ring_frames;  // capacity of the sample ring in stereo frames
  // The latest kResamplerTaps frames read, each side stored twice over so the frames
  // from `oldest` on lie in one stretch; the read point lies between the frames at
  // oldest + kResamplerTaps / 2 - 1 (phase 0) and the one after it (phase 1).
  std::array<float, 2 * kResamplerTaps> history_left{};
  std::array<float, 2 * kResamplerTaps> history_right{};
  std::size_t oldest = 0;
  float phase = 0.0f;
  float ratio = 1.0f;
  // Reading goes on; a frame missing from the ring plays as silence and ends it with its
  // block: from the next callback on silence is held until the ring is back at its target.
  bool primed = false;
  // The steady clock offset learnt so far (integral of the fill error), kept while
  // reading waits.
  float drift = 0.0f;
  // Set by the callback that starts reading.
  bool may_prime = false;
  // Frames above the steering target when reading starts, dropped once so a ring that
  // filled up before the render stream ran starts at its target instead of draining for
  // seconds.
  std::uint64_t excess = 0;
  // The latest callback found the ring empty (for the silence played while reading waits).
  bool ring_was_empty = true;
  // A frame found the ring empty since reading started: reading waits from the next
  // callback on.
  bool ran_dry = false;
  // The fill error as the steering uses it (smoothed once acquired), and whether it has
  // a value since reading last started.
  float smoothed_error = 0.0f;
  bool smoothing = false;
  // Frames of the render callbacks steered while reading, up to the end of acquisition.
  std::uint64_t steered_frames = 0;
};

// Sets the ratio for one render callback from the fill (stereo frames) at its start and
// the number of frames it renders. The fill read at a callback's start moves in whole
// capture blocks; where the capture side's latest block is known (`capture_block` frames),
// `in_flight` is what the capture device has taken in since it arrived (at most that
// block), and their sum is the fill as if frames arrived one by one: steered on that, the
// ratio follows the clocks and not the blocks' sawtooth, which otherwise beats against the
// render blocks into steps of cents between callbacks and slow swings of the pitch.
void steer_resampler(DriftResampler& resampler, std::uint64_t fill_frames, std::uint64_t block_frames,
                     std::uint64_t in_flight = 0, std::uint64_t capture_block = 0) noexcept;

// n output frames, the input they need taken from the ring in runs. Until the ring holds
// its target with the block and the interpolator's look-ahead it plays silence; a frame
// then missing from the ring reads as silence, and once the block is over reading waits
// for the target again. Only a frame that found the ring empty counts as an underrun,
// once the engine has run for a second.
void read_resampled_block(DriftResampler& resampler, SampleRingConsumer& ring, EngineStats& stats,
                          const EngineClock& clock, float* left, float* right, std::size_t n) noexcept;

// One output frame, as read_resampled_block gives it.
StereoFrame read_resampled_frame(DriftResampler& resampler, SampleRingConsumer& ring, EngineStats& stats,
                                 const EngineClock& clock) noexcept;

}  // namespace zv
