#pragma once
// The analyser thread: blocks of 2048 frames from the render callback's tap (input and
// output left channel), smoothed band levels, their difference and the output's peak.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "analyzer/analyze_bands.h"
#include "analyzer/spectrum_bands.h"
#include "realtime/sample_ring.h"

namespace zv {

// Floats per tap frame: input left, input right, output left, output right.
inline constexpr std::size_t kTapFrameFloats = 4;
// Capacity of the analyser tap: four blocks.
inline constexpr std::size_t kAnalyzerTapFloats = 32768;

class SpectrumAnalyzer {
 public:
  explicit SpectrumAnalyzer(float sample_rate) noexcept;

  // Reads one block from the tap and answers true with the new spectra in `out`; answers
  // false, taking nothing, when the tap holds less than a block.
  bool analyze_next_block(SampleRingConsumer& tap, SpectrumBands& out) noexcept;

 private:
  AnalyzerWindow window_;
  float sample_rate_;
  BandBins bins_;
  std::array<float, kAnalyzerBlock * kTapFrameFloats> tap_frames_{};
  std::array<float, kAnalyzerBlock> input_block_{};
  std::array<float, kAnalyzerBlock> output_block_{};
  BandLevels smoothed_input_;
  BandLevels smoothed_output_;
  bool first_block_ = true;
};

// How long to sleep while the tap holds `tap_floats`, fewer than a block: the whole 8 ms
// steps the missing frames take to arrive at `sample_rate`, at least one and at most
// eight (a stop is seen within 64 ms even at low sample rates). A steadily fed
// tap is thus seen complete at the same step as by polling every 8 ms, with one wake-up
// per block instead of about six: on some machines each wake-up costs more than the
// block's analysis.
std::chrono::milliseconds tap_wait(std::uint64_t tap_floats, float sample_rate) noexcept;

// The body of the analyser thread: publishes a snapshot per block, sleeps while the tap is
// short (`tap_wait`), and clears "running" once it sees `stop`.
void run_analyzer(SampleRingConsumer tap, SharedSpectrum& spectrum, float sample_rate, const std::atomic<bool>& stop);

}  // namespace zv
