#include "analyzer/spectrum_analyzer.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace zv {

SpectrumAnalyzer::SpectrumAnalyzer(float sample_rate) noexcept
    : window_(make_analyzer_window()), sample_rate_(sample_rate), bins_(make_band_bins(sample_rate)) {
  smoothed_input_.fill(kSilenceDb);
  smoothed_output_.fill(kSilenceDb);
}

bool SpectrumAnalyzer::analyze_next_block(SampleRingConsumer& tap, SpectrumBands& out) noexcept {
  if (tap.fill() < kAnalyzerBlock * kTapFrameFloats) return false;
  for (std::size_t n = 0; n < kAnalyzerBlock; ++n) {
    float frame[kTapFrameFloats];
    if (!tap.pop_frame(frame, kTapFrameFloats)) return false;
    input_block_[n] = frame[0];
    output_block_[n] = frame[2];
  }
  const BandLevels input = analyze_bands(input_block_, window_, bins_);
  const BandLevels output = analyze_bands(output_block_, window_, bins_);
  for (std::size_t l = 0; l < kSpectrumBands; ++l) {
    if (first_block_) {
      smoothed_input_[l] = input[l];
      smoothed_output_[l] = output[l];
    } else {
      smoothed_input_[l] = input[l] * 0.32f + smoothed_input_[l] * 0.68f;
      smoothed_output_[l] = output[l] * 0.32f + smoothed_output_[l] * 0.68f;
    }
  }
  out.input = smoothed_input_;
  out.output = smoothed_output_;
  out.peakDb = kSilenceDb;
  for (std::size_t l = 0; l < kSpectrumBands; ++l) {
    out.difference[l] = std::fminf(12.0f, std::fmaxf(-60.0f, smoothed_output_[l] - smoothed_input_[l]));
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
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
  }
  clear_spectrum_running(spectrum);
}

}  // namespace zv
