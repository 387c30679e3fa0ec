// Two devices on virtual clocks that differ by a fixed offset, driving the real
// callbacks: the resampler must settle with the ring near half full, with no underrun or
// overrun, and play the captured tone without a single dropped or repeated frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "audio_engine/stream_callbacks.h"
#include "dsp_fixture.h"

namespace zv {
namespace {

struct DriftCase {
  unsigned rate;
  std::size_t block;
  double ppm;
};

std::string drift_case_name(const ::testing::TestParamInfo<DriftCase>& info) {
  const DriftCase& c = info.param;
  return std::to_string(c.rate) + "_block" + std::to_string(c.block) + "_" + (c.ppm < 0 ? "minus" : "plus") +
         std::to_string(long(std::fabs(c.ppm))) + "ppm";
}

class DriftSimulation : public ::testing::TestWithParam<DriftCase> {};

TEST_P(DriftSimulation, SettlesNearHalfWithoutUnderOrOverruns) {
  const DriftCase c = GetParam();
  const std::uint64_t ring_floats = std::max<std::uint64_t>(2048, 2 * (c.rate / 25));
  const double ring_frames = double(ring_floats / 2);
  test::VirtualClock clock;
  auto stats = std::make_shared<EngineStats>();
  auto [producer, consumer] = new_sample_ring(ring_floats);
  InputCallbackState input{std::move(producer), stats, 2};
  OutputCallbackState output(test::make_dsp(test::make_params(test::all_stages_off()), float(c.rate)),
                             std::move(consumer), stats, 2, SampleRingProducer{}, clock.clock());

  const double capture_period = double(c.block) / (c.rate * (1.0 + c.ppm * 1e-6));
  const double render_period = double(c.block) / c.rate;
  double capture_at = 0.3 * render_period, render_at = 0.0;
  std::vector<float> captured(2 * c.block), rendered(2 * c.block);
  std::uint64_t capture_frame = 0;
  double fill_sum = 0.0;
  int tail_callbacks = 0;
  // A 1 kHz tone of amplitude 0.5 moves at most this much between two frames; a dropped,
  // repeated or silent frame jumps further.
  const double max_step = 0.5 * 2.0 * std::numbers::pi * 1000.0 / c.rate * 1.01;
  double worst_step = 0.0;
  bool playing = false;
  float last = 0.0f;
  while (render_at < 60.0) {
    if (capture_at <= render_at) {
      clock.now_ms = std::uint64_t(capture_at * 1000.0);
      for (std::size_t n = 0; n < c.block; ++n, ++capture_frame) {
        const float s = float(std::sin(2.0 * std::numbers::pi * 1000.0 * double(capture_frame) / c.rate)) * 0.5f;
        captured[2 * n] = s;
        captured[2 * n + 1] = -s;
      }
      input_data_callback(input, captured);
      capture_at += capture_period;
    } else {
      clock.now_ms = std::uint64_t(render_at * 1000.0);
      output_data_callback(output, rendered);
      for (std::size_t n = 0; n < c.block; ++n) {
        if (playing) worst_step = std::max(worst_step, double(std::fabs(rendered[2 * n] - last)));
        playing = playing || rendered[2 * n] != 0.0f;
        last = rendered[2 * n];
      }
      if (render_at > 50.0) {
        fill_sum += double(stats->bufferFrames.load());
        ++tail_callbacks;
      }
      render_at += render_period;
    }
  }
  EXPECT_EQ(stats->underruns.load(), 0u);
  EXPECT_EQ(stats->overruns.load(), 0u);
  // The fill read at a callback's start is half a block above the ring's average.
  const double average_fill = fill_sum / tail_callbacks - 0.5 * double(c.block);
  EXPECT_NEAR(average_fill, 0.5 * ring_frames, 0.05 * ring_frames);
  EXPECT_LT(worst_step, max_step);
}

std::vector<DriftCase> drift_cases() {
  std::vector<DriftCase> cases;
  for (const auto& [rate, block] : {std::pair{44100u, std::size_t(441)}, {48000u, 480}, {48000u, 512}}) {
    for (double ppm : {0.0, 100.0, -100.0, 1000.0, -1000.0, 4000.0, -4000.0}) cases.push_back({rate, block, ppm});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Clocks, DriftSimulation, ::testing::ValuesIn(drift_cases()), drift_case_name);

}  // namespace
}  // namespace zv
