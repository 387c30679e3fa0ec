// Left at 1 kHz, right at 2 kHz through the capture and render callbacks, across engine
// restarts and with the ring running full and empty on purpose: the sides never trade
// places.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "audio_engine/stream_callbacks.h"
#include "../dsp/dsp_fixture.h"
#include "virtual_clock.h"

namespace zv {
namespace {

constexpr double kRate = 48000.0;

// Energy of one bin-centred frequency over a stretch of one channel: a direct DFT bin.
double tone_energy(const std::vector<float>& interleaved, std::size_t channel, std::size_t first, std::size_t frames,
                   double frequency) {
  std::complex<double> sum = 0.0;
  for (std::size_t n = 0; n < frames; ++n) {
    sum += double(interleaved[2 * (first + n) + channel]) *
           std::polar(1.0, -2.0 * std::numbers::pi * frequency * n / kRate);
  }
  return std::norm(sum);
}

TEST(ChannelIdentity, LeftAndRightNeverSwap) {
  std::mt19937 rng(99);
  int judged = 0;
  for (int cycle = 0; cycle < 12; ++cycle) {
    test::VirtualClock clock;
    auto stats = std::make_shared<EngineStats>();
    auto [producer, consumer] = new_sample_ring(2048);
    InputCallbackState input{std::move(producer), stats, 2};
    OutputCallbackState output(test::make_dsp(test::make_params(test::all_stages_off())), std::move(consumer), stats, 2,
                               SampleRingProducer{}, clock.clock());
    std::uint64_t frame = 0;
    for (int step = 0; step < 400; ++step) {
      clock.now_ms = std::uint64_t(step) * 10;
      // Odd capture sizes, bursts that overrun the ring and pauses that let it run dry.
      std::size_t capture_frames = std::uniform_int_distribution<std::size_t>(1, 700)(rng);
      if (step % 37 == 5) capture_frames = 1500;
      if (step % 53 > 45) capture_frames = 0;
      std::vector<float> captured(2 * capture_frames + (step % 7 == 0 ? 1 : 0));
      for (std::size_t n = 0; n < capture_frames; ++n, ++frame) {
        captured[2 * n] = float(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(frame) / kRate));
        captured[2 * n + 1] = float(0.5 * std::sin(2.0 * std::numbers::pi * 2000.0 * double(frame) / kRate));
      }
      if (captured.size() % 2) captured.back() = 0.5f;  // an odd sample count ends in a mono chunk
      input_data_callback(input, captured);

      std::vector<float> rendered(2 * 480);
      output_data_callback(output, rendered);
      // Judge the rendered blocks that carry sound throughout.
      bool silent = false;
      for (std::size_t n = 0; n < 480 && !silent; ++n) silent = rendered[2 * n] == 0.0f && rendered[2 * n + 1] == 0.0f;
      if (silent) continue;
      const double left_1k = tone_energy(rendered, 0, 0, 480, 1000.0),
                   left_2k = tone_energy(rendered, 0, 0, 480, 2000.0);
      const double right_1k = tone_energy(rendered, 1, 0, 480, 1000.0),
                   right_2k = tone_energy(rendered, 1, 0, 480, 2000.0);
      ASSERT_GT(left_1k, 10.0 * left_2k) << "cycle " << cycle << " step " << step;
      ASSERT_GT(right_2k, 10.0 * right_1k) << "cycle " << cycle << " step " << step;
      ++judged;
    }
    EXPECT_GT(stats->overruns.load(), 0u) << "cycle " << cycle;
  }
  EXPECT_GT(judged, 1000);
}

}  // namespace
}  // namespace zv
