// One broken sample from the capture device (a huge value, an infinity or NaN on the left
// only) through the capture and render callbacks of an engine, beside a fresh engine fed
// the same sound without it: the engine plays on, makes no click, its detectors do not
// duck, it is back to the fresh one's output at once, counts the sample it repaired, and
// the right channel never hears of it where the chain keeps the channels apart.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "audio_engine/stream_callbacks.h"
#include "../dsp/dsp_fixture.h"
#include "virtual_clock.h"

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
  std::uint64_t repaired = 0;  // by either engine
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
  out.repaired = damaged.stats->repairedSamples.load() + fresh.stats->repairedSamples.load();
  return out;
}

TEST(BadInputSample, EngineNeitherClicksNorDucksAndCountsTheRepair) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Config {
    const char* name;
    ScalarParams scalars;
    bool channels_apart;  // no stage links the two sides
  };
  const Config configs[] = {{"every stage on", every_stage_on(), false}, {"equaliser only", equaliser_only(), true}};
  const std::size_t bad_frame = 20 * kBlock + 123;  // 0.25 s in: every stage has settled
  const std::size_t blocks = 20 + 60;               // then 0.6 s more
  for (const Config& config : configs) {
    for (const float bad : {1e30f, -1e30f, 3e19f, 9.0f, inf, -inf, nan, -nan}) {
      SCOPED_TRACE(testing::Message() << config.name << ", sample " << bad);
      const Outputs out = run_pair(config.scalars, bad, bad_frame, blocks);
      ASSERT_EQ(out.fresh.size(), out.damaged.size());
      EXPECT_EQ(out.repaired, 1u);
      // Where the bad sample plays: reading starts after two blocks were captured.
      const std::size_t event = bad_frame - 2 * kBlock;
      const std::size_t frames = out.fresh.size() / 2;
      ASSERT_GT(frames, event + 2 * kBlock);

      double worst_after = 0.0, worst_right = 0.0, worst_at = 0.0;
      for (std::size_t n = 0; n < frames; ++n) {
        for (std::size_t c = 0; c < 2; ++c) {
          const float d = out.damaged[2 * n + c];
          ASSERT_TRUE(std::isfinite(d)) << "frame " << n << " channel " << c;
          const double diff = std::fabs(double(d) - double(out.fresh[2 * n + c]));
          if (n < event) {
            ASSERT_EQ(diff, 0.0) << "frame " << n;  // the same engines until then
          }
          // 50 ms on the filters have rung out what one missing sample left; a detector
          // that had ducked for a loud click would still be releasing.
          if (n >= event + 2400) {
            worst_after = std::max(worst_after, diff);
          } else {
            worst_at = std::max(worst_at, diff);
          }
          if (c == 1) worst_right = std::max(worst_right, diff);
        }
      }
      // One sample of the tone is missing: the difference is the filters' answer to it,
      // never above the tone's own height (a held sample came out near full scale).
      EXPECT_LT(worst_at, 2.0 * kAmplitude);
      EXPECT_LT(worst_after, kAmplitude / 1000.0);
      if (config.channels_apart) {
        EXPECT_LT(worst_right, 1e-5);
      }
    }
  }
}

// A loud sample that is still sound (+12 dBFS, beyond full scale as float mixes get) is
// played, not repaired.
TEST(BadInputSample, LoudButValidSamplesPass) {
  const Outputs out = run_pair(equaliser_only(), 4.0f, 20 * kBlock + 123, 24);
  EXPECT_EQ(out.repaired, 0u);
  double peak = 0.0;
  for (float v : out.damaged) peak = std::max(peak, std::fabs(double(v)));
  EXPECT_GT(peak, 0.8);
}

}  // namespace
}  // namespace zv
