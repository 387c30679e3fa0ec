/*
 * Turns the tap's interleaved frames into smoothed band levels and publishes them until told to
 * stop. `run_analyzer` owns the loop: a pass either analyses one full block and publishes the
 * result, or sleeps for the time `tap_wait` works out from the tap's fill. The smoothing state
 * lives in the `SpectrumAnalyzer`, so blocks must reach the same object in order, and a new run
 * starts afresh.
 */
#include "analyzer/spectrum_analyzer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace zv {

namespace {

// Each block's levels weigh this much against the smoothed ones.
constexpr float kNewBlockWeight = 0.32f;
constexpr float kSmoothedWeight = 0.68f;
// The range of the output-minus-input difference.
constexpr float kDifferenceFloorDb = -60.0f;
constexpr float kDifferenceCeilingDb = 12.0f;
// A short tap is waited for in steps of this length, at most this many in one sleep.
constexpr std::chrono::milliseconds kTapPollStep{8};
constexpr int kTapPollStepsAtMost = 8;

}  // namespace

std::chrono::milliseconds tap_wait(std::uint64_t tap_floats, float sample_rate) noexcept {
  const std::uint64_t block_floats = kAnalyzerBlock * kTapFrameFloats;
  // A full tap must leave here, since the unsigned subtraction below would wrap. The negated test
  // also catches a NaN rate.
  if (tap_floats >= block_floats || !(sample_rate > 0.0f)) return kTapPollStep;
  const double missing_frames = double(block_floats - tap_floats) / double(kTapFrameFloats);
  const double missing_ms = missing_frames * 1000.0 / double(sample_rate);
  const double step_ms = double(kTapPollStep.count());
  // With 4096 floats held at 48000 Hz, 1024 frames are missing: 21.3 ms, or 2.67 steps, rounded up
  // to 3 for a 24 ms sleep.
  const double steps = std::clamp(std::ceil(missing_ms / step_ms), 1.0, double(kTapPollStepsAtMost));
  return kTapPollStep * static_cast<int>(steps);
}

SpectrumAnalyzer::SpectrumAnalyzer(float sample_rate) noexcept
    : window_(make_analyzer_window()), sample_rate_(sample_rate), bins_(make_band_bins(sample_rate)) {
  smoothed_input_.fill(kSilenceDb);
  smoothed_output_.fill(kSilenceDb);
}

bool SpectrumAnalyzer::analyze_next_block(SampleRingConsumer& tap, SpectrumBands& out) noexcept {
  if (tap.fill() < kAnalyzerBlock * kTapFrameFloats) return false;
  // The whole block at once: one hand-back of its room to the render thread, not one per
  // frame.
  if (!tap.pop_frame(tap_frames_.data(), tap_frames_.size())) return false;
  for (std::size_t n = 0; n < kAnalyzerBlock; ++n) {
    input_block_[n] = tap_frames_[n * kTapFrameFloats];
    output_block_[n] = tap_frames_[n * kTapFrameFloats + 2];
  }
  const BandLevels input = analyze_bands(input_block_, window_, bins_);
  const BandLevels output = analyze_bands(output_block_, window_, bins_);
  for (std::size_t l = 0; l < kSpectrumBands; ++l) {
    // The first block is taken as it is; blending it with the initial -120 dB would make the
    // levels climb from silence.
    if (first_block_) {
      smoothed_input_[l] = input[l];
      smoothed_output_[l] = output[l];
    } else {
      // The weights add up to 1, so a steady level stays put; from -60 dB, a block at -20 dB moves
      // the band to -47.2 dB.
      smoothed_input_[l] = input[l] * kNewBlockWeight + smoothed_input_[l] * kSmoothedWeight;
      smoothed_output_[l] = output[l] * kNewBlockWeight + smoothed_output_[l] * kSmoothedWeight;
    }
  }
  out.input = smoothed_input_;
  out.output = smoothed_output_;
  // The peak starts over with each block and follows the smoothed output, so it can fall again.
  out.peakDb = kSilenceDb;
  for (std::size_t l = 0; l < kSpectrumBands; ++l) {
    out.difference[l] =
        std::fminf(kDifferenceCeilingDb, std::fmaxf(kDifferenceFloorDb, smoothed_output_[l] - smoothed_input_[l]));
    out.peakDb = std::fmaxf(out.peakDb, smoothed_output_[l]);
  }
  out.sampleRate = sample_rate_;
  out.running = true;
  first_block_ = false;
  return true;
}

void run_analyzer(SampleRingConsumer tap, SharedSpectrum& spectrum, float sample_rate, const std::atomic<bool>& stop) {
  SpectrumAnalyzer analyzer(sample_rate);
  SpectrumBands snapshot = default_spectrum_bands();
  while (!stop.load()) {
    if (analyzer.analyze_next_block(tap, snapshot)) {
      publish_spectrum(spectrum, snapshot);
    } else {
      std::this_thread::sleep_for(tap_wait(tap.fill(), sample_rate));
    }
  }
  clear_spectrum_running(spectrum);
}

}  // namespace zv
