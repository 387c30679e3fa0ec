// One broken sample from the capture device (a huge value, an infinity or NaN on the left
// only) through the capture and render callbacks of an engine, beside a fresh engine fed
// the same sound without it: the engine plays on, is back to the fresh one's output within
// a second, makes no burst on the way, and the right channel never hears of it where the
// chain keeps the channels apart.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "audio_engine/stream_callbacks.h"
#include "dsp_fixture.h"

namespace zv {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 480;
constexpr double kAmplitude = 0.25;

// A curve that makes the equaliser's filter do real work on both sides.
std::vector<EqPoint> shaped_curve() { return {{60.0f, 6.0f}, {1000.0f, -3.0f}, {6000.0f, 4.0f}, {14000.0f, -2.0f}}; }

ScalarParams every_stage_on() {
  ScalarParams p;  // equaliser, compressor and output gain on by default
  p.gateEnabled = true;
  p.gateThresholdDb = -40.0f;
  return p;
}

// Only the equaliser, whose filter carries left and right together: nothing links the
// channels, so the right side must not change at all.
ScalarParams equaliser_only() {
  ScalarParams p = test::all_stages_off();
  p.eqEnabled = true;
  return p;
}

struct Engine {
  explicit Engine(const ScalarParams& scalars) {
    auto [producer, consumer] = new_sample_ring(3840);
    input = std::make_unique<InputCallbackState>(InputCallbackState{std::move(producer), stats, 2});
    output = std::make_unique<OutputCallbackState>(test::make_dsp(test::make_params(scalars, shaped_curve())),
                                                   std::move(consumer), stats, 2, SampleRingProducer{}, clock.clock());
  }
  test::VirtualClock clock;
  std::shared_ptr<EngineStats> stats = std::make_shared<EngineStats>();
  std::unique_ptr<InputCallbackState> input;
  std::unique_ptr<OutputCallbackState> output;
};

// Left 1 kHz, right 440 Hz, so either side's sound in the other would show.
std::vector<float> captured_block(std::size_t block) {
  std::vector<float> samples(2 * kBlock);
  for (std::size_t n = 0; n < kBlock; ++n) {
    const double t = double(block * kBlock + n) / kRate;
    samples[2 * n] = float(kAmplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * t));
    samples[2 * n + 1] = float(kAmplitude * std::sin(2.0 * std::numbers::pi * 440.0 * t));
  }
  return samples;
}

// Both engines' output, interleaved, with `bad` as one left sample of the damaged
// engine's capture at `bad_frame`.
struct Outputs {
  std::vector<float> fresh;
  std::vector<float> damaged;
};

Outputs run_pair(const ScalarParams& scalars, float bad, std::size_t bad_frame, std::size_t blocks) {
  Engine fresh(scalars), damaged(scalars);
  Outputs out;
  for (std::size_t block = 0; block < blocks; ++block) {
    std::vector<float> samples = captured_block(block);
    input_data_callback(*fresh.input, samples);
    if (bad_frame / kBlock == block) samples[2 * (bad_frame % kBlock)] = bad;
    input_data_callback(*damaged.input, samples);
    // The ring holds a couple of blocks before reading starts, as after a real start.
    if (block < 2) continue;
    std::vector<float> a(2 * kBlock), b(2 * kBlock);
    output_data_callback(*fresh.output, a);
    output_data_callback(*damaged.output, b);
    out.fresh.insert(out.fresh.end(), a.begin(), a.end());
    out.damaged.insert(out.damaged.end(), b.begin(), b.end());
  }
  return out;
}

TEST(BadInputSample, EngineIsBackToAFreshOnesOutputWithinASecondWithoutABurst) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Config {
    const char* name;
    ScalarParams scalars;
    bool channels_apart;  // no stage links the two sides
  };
  const Config configs[] = {{"every stage on", every_stage_on(), false}, {"equaliser only", equaliser_only(), true}};
  const std::size_t bad_frame = 20 * kBlock + 123;  // 0.25 s in: every stage has settled
  const std::size_t blocks = 20 + 130;              // then 1.3 s more
  for (const Config& config : configs) {
    for (const float bad : {1e30f, -1e30f, 3e19f, inf, -inf, nan, -nan}) {
      SCOPED_TRACE(testing::Message() << config.name << ", sample " << bad);
      const Outputs out = run_pair(config.scalars, bad, bad_frame, blocks);
      ASSERT_EQ(out.fresh.size(), out.damaged.size());
      // Where the bad sample plays: reading starts after two blocks were captured.
      const std::size_t event = bad_frame - 2 * kBlock;
      const std::size_t second = std::size_t(kRate);
      const std::size_t frames = out.fresh.size() / 2;
      ASSERT_GT(frames, event + second + kBlock);

      double worst_after_a_second = 0.0, worst_right = 0.0;
      std::size_t loud = 0;
      for (std::size_t n = 0; n < frames; ++n) {
        for (std::size_t c = 0; c < 2; ++c) {
          const float d = out.damaged[2 * n + c];
          ASSERT_TRUE(std::isfinite(d)) << "frame " << n << " channel " << c;
          const double diff = std::fabs(double(d) - double(out.fresh[2 * n + c]));
          if (n < event) ASSERT_EQ(diff, 0.0) << "frame " << n;  // the same engines until then
          if (n >= event + second) worst_after_a_second = std::max(worst_after_a_second, diff);
          if (c == 1) worst_right = std::max(worst_right, diff);
          // The sound is 0.25 in; anything near full scale is the fault's own.
          if (std::fabs(d) > 0.8f) ++loud;
        }
      }
      // The compressor's release and automatic makeup follow the held sample as they
      // would any loud transient; a second later they are within 40 dB of the tone.
      EXPECT_LT(worst_after_a_second, kAmplitude / 100.0);
      // At most a click: a millisecond's worth of loud samples, never a burst.
      EXPECT_LE(loud, 48u);
      if (config.channels_apart) EXPECT_LT(worst_right, 1e-5);
    }
  }
}

}  // namespace
}  // namespace zv
