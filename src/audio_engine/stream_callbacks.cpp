#include "audio_engine/stream_callbacks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <string_view>

#include "base/flush_denormals.h"
#include "base/saturating_cast.h"
#include "base/stderr_line.h"

namespace zv {

namespace {

void record_stream_error(EngineStats& stats, const audio::AudioError& error, const char* log_prefix,
                         std::string_view status_prefix) {
  if (error.kind == audio::ErrorKind::Xrun) {
    stats.xruns.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const std::string description = error.text();
  std::string line(log_prefix);
  line.append(description);
  write_stderr_line(line);
  stats.error.with_lock([&](std::optional<std::string>& stored) {
    if (!stored) stored = std::string(status_prefix) + description;
  });
}

}  // namespace

namespace {

// Frames of a block of `frames` to let go while draining: as many as keep the ring above
// the level whose average over the coming cycles is half the ring (the fill is at most half
// a capture block and half a render block above its average right after a push: where the
// render side's steering holds it).
std::size_t frames_to_let_go(InputCallbackState& s, std::size_t frames) noexcept {
  const std::uint64_t waiting = s.ring.fill() / 2;
  const std::uint64_t top =
      s.ring.capacity() / 4 + frames / 2 + s.stats->renderFrames.load(std::memory_order_relaxed) / 2;
  const std::uint64_t after = waiting + frames;
  if (after <= top) {
    s.draining = false;
    return 0;
  }
  const std::uint64_t excess = after - top;
  if (excess < frames) s.draining = false;
  return static_cast<std::size_t>(std::min<std::uint64_t>(excess, frames));
}

struct FillSeen {
  std::uint64_t frames = 0;         // in the ring
  std::uint64_t in_flight = 0;      // taken in by the capture device since its latest block
  std::uint64_t capture_block = 0;  // frames of that block; 0: unknown
};

// The fill with the capture side's latest arrival that it holds. A capture block being
// pushed meanwhile (rare: a push takes microseconds) leaves the frames in flight at their
// mean, half a block. Before the first block, or on a clock the capture side does not
// share, only the fill is known.
FillSeen read_fill(OutputCallbackState& s) noexcept {
  EngineStats& stats = *s.stats;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::uint64_t before = stats.captureSeq.load(std::memory_order_acquire);
    const std::uint64_t frames = s.ring.fill() / 2;
    const std::uint64_t at = stats.captureAtNs.load(std::memory_order_relaxed);
    const std::uint64_t block = stats.captureFrames.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (before % 2 != 0 || stats.captureSeq.load(std::memory_order_relaxed) != before) continue;
    const std::uint64_t now = s.clock.now_ns();
    if (before == 0 || now < at) return {frames, 0, 0};
    s.capture_block = block;
    const double since = double(now - at) * 1e-9 * double(s.dsp.sample_rate);
    return {frames, std::uint64_t(std::min(since, double(block))), block};
  }
  return {s.ring.fill() / 2, s.capture_block / 2, s.capture_block};
}

}  // namespace

void input_data_callback(InputCallbackState& s, std::span<const float> samples) noexcept {
  flush_denormals_to_zero();
  // Odd while this block is pushed, so the render side never pairs a fill that holds part
  // of it with the previous block's arrival.
  const std::uint64_t seq = s.stats->captureSeq.load(std::memory_order_relaxed);
  s.stats->captureSeq.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  const std::size_t channels = s.channels == 0 ? 1 : s.channels;
  const std::size_t frames = (samples.size() + channels - 1) / channels;
  const std::size_t let_go = s.draining ? frames_to_let_go(s, frames) : 0;
  // Frames let go are lost capture as much as frames the full ring refused.
  if (let_go > 0) s.stats->overruns.fetch_add(let_go, std::memory_order_relaxed);
  std::uint64_t repaired = 0;
  for (std::size_t at = let_go * channels; at < samples.size(); at += channels) {
    const std::size_t chunk = std::min(channels, samples.size() - at);
    const float left = repair_captured_sample(samples[at], repaired);
    const float frame[2] = {left, chunk >= 2 ? repair_captured_sample(samples[at + 1], repaired) : left};
    if (!s.ring.push_frame(frame, 2)) {
      s.stats->overruns.fetch_add(1, std::memory_order_relaxed);
      s.draining = true;
    }
  }
  if (repaired > 0) s.stats->repairedSamples.fetch_add(repaired, std::memory_order_relaxed);
  s.stats->captureAtNs.store(s.clock.now_ns(), std::memory_order_relaxed);
  s.stats->captureFrames.store(frames, std::memory_order_relaxed);
  s.stats->captureSeq.store(seq + 2, std::memory_order_release);
}

void output_data_callback(OutputCallbackState& s, std::span<float> samples) noexcept {
  flush_denormals_to_zero();
  EngineStats& stats = *s.stats;
  stats.lastCallbackMs.store(s.clock.now(), std::memory_order_relaxed);
  const FillSeen seen = read_fill(s);
  const std::uint64_t frames = seen.frames;
  const std::size_t channels = s.channels == 0 ? 1 : s.channels;
  const std::size_t block_frames = (samples.size() + channels - 1) / channels;
  steer_resampler(s.resampler, frames, block_frames, seen.in_flight, seen.capture_block);
  stats.renderFrames.store(block_frames, std::memory_order_relaxed);
  stats.bufferFrames.store(frames, std::memory_order_relaxed);
  stats.resampleRatioMilli.store(saturating_cast<std::uint64_t>(std::round(double(s.resampler.ratio) * 1000.0)),
                                 std::memory_order_relaxed);

  // The chain runs stage by stage over stretches of frames: read, processed, then written.
  std::array<float, kDspChunk> in_left, in_right, out_left, out_right;
  for (std::size_t at = 0; at < samples.size();) {
    const std::size_t stretch = std::min(kDspChunk, (samples.size() - at + channels - 1) / channels);
    read_resampled_block(s.resampler, s.ring, stats, s.clock, in_left.data(), in_right.data(), stretch);
    std::copy_n(in_left.begin(), stretch, out_left.begin());
    std::copy_n(in_right.begin(), stretch, out_right.begin());
    process_block(s.dsp, out_left.data(), out_right.data(), stretch);
    for (std::size_t f = 0; f < stretch; ++f, at += channels) {
      const std::size_t chunk = std::min(channels, samples.size() - at);
      samples[at] = out_left[f];
      if (chunk > 1) samples[at + 1] = out_right[f];
      for (std::size_t c = 2; c < chunk; ++c) samples[at + c] = 0.0f;
    }
    if (s.tap) {
      // Whole frames only, so the analyser's four-float stride never slips; what does
      // not fit is dropped.
      std::array<float, 4 * kDspChunk> quads;
      for (std::size_t f = 0; f < stretch; ++f) {
        quads[4 * f] = in_left[f];
        quads[4 * f + 1] = in_right[f];
        quads[4 * f + 2] = out_left[f];
        quads[4 * f + 3] = out_right[f];
      }
      s.tap.push_frames(quads.data(), 4, stretch);
    }
  }

  std::uint64_t reduction = 0;
  if (s.dsp.compressor_on) {
    reduction =
        saturating_cast<std::uint64_t>(std::round(std::fmaxf(s.dsp.compressor.gain_reduction_db(), 0.0f) * 100.0f));
  }
  stats.gainReductionCentiDb.store(reduction, std::memory_order_relaxed);
}

void input_error_callback(EngineStats& stats, const audio::AudioError& error) {
  record_stream_error(stats, error, "[audio] input stream error: ", "捕获流错误：");
}

void output_error_callback(EngineStats& stats, const audio::AudioError& error) {
  record_stream_error(stats, error, "[audio] output stream error: ", "输出流错误：");
}

}  // namespace zv
