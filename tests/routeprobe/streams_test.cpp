/*
 * Runs the audio stream callbacks without a device, on samples built in memory. The capture
 * callback writes left and right pairs into a ring through its producer end, and the tests read
 * them back either straight from the consumer end or after the render callback and its equaliser.
 * The cases cover channel layouts, a full ring, broken samples and the count of repairs. The last
 * test hands errors to the error callbacks and checks the console lines and the failure they
 * share.
 */
#include "routeprobe/streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "realtime/captured_sample.h"
#include "routeprobe/render_eq.h"

namespace zv::routeprobe {
namespace {

using audio::AudioError;
using audio::ErrorKind;

// Pops until the ring is empty, so a second call returns only what was written in between.
std::vector<float> drain(SampleRingConsumer& consumer) {
  std::vector<float> out;
  while (auto s = consumer.pop()) out.push_back(*s);
  return out;
}

TEST(CaptureCallback, ChannelTable) {
  struct Case {
    std::size_t channels;
    std::vector<float> in;
    std::vector<float> ring;
  };
  // Mono is doubled into both sides, and wider input keeps the first two samples of each frame:
  // twelve samples at six channels are two frames, which leave 1, 2 and 7, 8.
  const std::vector<Case> cases = {
      {1, {1, 2, 3}, {1, 1, 2, 2, 3, 3}},
      {2, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 7, 8}},
      {2, {}, {}},
      // A short last frame of two samples still gives its pair; one sample gives nothing.
      {6, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 7, 8}},
      {6, {1, 2, 3, 4, 5, 6, 7}, {1, 2}},
  };
  for (const auto& c : cases) {
    // A fresh ring for each case keeps leftovers out of the next, and 64 slots hold even the
    // longest expected result, six samples, without loss.
    auto ring = new_sample_ring(64);
    CaptureState state{std::move(ring.producer), c.channels};
    capture_callback(state, c.in);
    EXPECT_EQ(drain(ring.consumer), c.ring) << c.channels << " channels, " << c.in.size() << " samples";
  }
}

TEST(CaptureCallback, AFullRingLosesWholePairsSoChannelsNeverSwap) {
  auto ring = new_sample_ring(5);  // room for two pairs and one odd slot
  CaptureState state{std::move(ring.producer), 2};
  capture_callback(state, std::vector<float>{1, -1, 2, -2, 3, -3});
  // The position counts samples, not pairs: two pairs make 4, and the fifth slot stays empty.
  EXPECT_EQ(state.producer.write_position(), 4u) << "the third pair is lost whole, not its left half alone";
  float pair[2];
  // Taking one pair leaves three of the five slots free, so 4, -4 fits and 5, -5 finds a single
  // slot and is dropped.
  ASSERT_TRUE(ring.consumer.pop_frame(pair, 2));
  capture_callback(state, std::vector<float>{4, -4, 5, -5});
  EXPECT_EQ(drain(ring.consumer), (std::vector<float>{2, -2, 4, -4})) << "every pair in the ring is left then right";
}

// Two seconds of a 1 kHz tone (left) and 440 Hz (right) through the capture and render
// callbacks, `bad` as one left sample at frame 4800 when given.
std::vector<float> captured_then_rendered(std::optional<float> bad) {
  constexpr std::size_t kBlock = 480, kBlocks = 200;
  // Room for 1920 samples, two stereo blocks of 960; each pass below captures one block and then
  // renders one.
  auto ring = new_sample_ring(4 * kBlock);
  CaptureState capture{std::move(ring.producer), 2};
  RenderState render{std::move(ring.consumer), 2, design_render_eq(48000)};
  std::vector<float> out(2 * kBlock * kBlocks);
  for (std::size_t b = 0; b < kBlocks; ++b) {
    std::vector<float> in(2 * kBlock);
    for (std::size_t n = 0; n < kBlock; ++n) {
      // Time runs on across blocks, so the tones have no jump at a block edge that could pass for
      // an effect of the bad sample.
      const double t = double(b * kBlock + n) / 48000.0;
      in[2 * n] = float(0.25 * std::sin(2.0 * std::numbers::pi * 1000.0 * t));
      in[2 * n + 1] = float(0.25 * std::sin(2.0 * std::numbers::pi * 440.0 * t));
    }
    // Block 10 starts at frame 10 * 480 = 4800, and index 0 is its left sample.
    if (bad && b == 10) in[0] = *bad;
    capture_callback(capture, in);
    // Render comes after capture in each pass, so that this block's samples are already in the
    // ring.
    render_callback(render, std::span<float>(out).subspan(2 * kBlock * b, 2 * kBlock));
  }
  return out;
}

TEST(CaptureCallback, ABrokenSampleIsSilenceAndLeavesTheEqualiserUnharmed) {
  // The reference run differs from the others in one input sample only, so any difference in
  // output comes from that sample.
  const std::vector<float> clean = captured_then_rendered(std::nullopt);
  const float inf = std::numeric_limits<float>::infinity();
  // Covers values that are not finite as well as finite ones beyond the limit of 8.
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -9.0f}) {
    SCOPED_TRACE(testing::Message() << "sample " << bad);
    const std::vector<float> out = captured_then_rendered(bad);
    double worst_late = 0.0, worst_right = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Must come before the maxima: std::max(worst, NaN) returns worst, so a NaN in the output
      // would otherwise go unnoticed.
      ASSERT_TRUE(std::isfinite(out[i])) << "sample " << i;
      const double diff = std::fabs(double(out[i]) - double(clean[i]));
      if (i % 2 == 1) worst_right = std::max(worst_right, diff);
      // Half a second after the broken sample the sections have forgotten the gap.
      if (i / 2 >= 4800 + 24000) worst_late = std::max(worst_late, diff);
    }
    // The gap of one sample is at most that sample's own height, 0.25, after -3 dB.
    const auto first = std::size_t(2 * 4800);
    EXPECT_LT(std::fabs(double(out[first]) - double(clean[first])), 0.25);
    EXPECT_LT(worst_late, 1e-4);
    // Exact equality, with no tolerance: the right input is the same in both runs, so nothing from
    // the left side may reach it.
    EXPECT_EQ(worst_right, 0.0);
  }
}

TEST(CaptureCallback, CountsTheSamplesItRepaired) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::size_t channels;
    std::vector<float> in;
    std::uint64_t repaired;
  };
  const std::vector<Case> cases = {
      {2, {0.5f, -0.5f, 8.0f, -8.0f}, 0},  // full scale and the limit itself are sound
      {2, {nan, 0.5f, inf, -inf, 1e30f, -9.0f}, 5},
      {1, {nan, 0.25f, inf}, 2},                   // each bad mono sample once, though it feeds both sides
      {6, {1, 2, nan, nan, nan, nan, nan, 3}, 1},  // only the two samples the ring takes
  };
  for (const auto& c : cases) {
    auto ring = new_sample_ring(64);
    CaptureState state{std::move(ring.producer), c.channels, std::make_shared<std::atomic<std::uint64_t>>(0)};
    // Two calls on one state show that the counter adds up across blocks: five bad samples must
    // give 10.
    capture_callback(state, c.in);
    capture_callback(state, c.in);
    EXPECT_EQ(state.repaired->load(), 2 * c.repaired) << c.channels << " channels, " << c.in.size() << " samples";
    for (const float v : drain(ring.consumer)) EXPECT_TRUE(valid_captured_sample(v)) << v;
  }
}

// An error without a message gets a standard text for its kind, while a given message is printed
// as it is. The order of calls matters: an overrun first, which must record nothing, then two real
// failures, of which the earlier must stay.
TEST(ErrorCallbacks, LinesAndRecordedFailures) {
  RecordingConsole console;
  StreamReporting reporting{&console, std::make_shared<StreamFailure>()};
  capture_error_callback(reporting, AudioError{ErrorKind::Xrun, std::nullopt});
  EXPECT_FALSE(reporting.failure->first()) << "an overrun is no failure of the run";
  render_error_callback(reporting, AudioError{ErrorKind::BackendError, "Failed to wait for audio event"});
  capture_error_callback(reporting, AudioError{ErrorKind::DeviceNotAvailable, std::nullopt});
  EXPECT_EQ(console.err(),
            "input stream error: A buffer underrun or overrun occurred.\n"
            "output stream error: Failed to wait for audio event\n"
            "input stream error: The requested audio device is not available. It may have been disconnected.\n");
  EXPECT_EQ(console.out(), "");
  // Stops the test here if nothing was recorded, since the next line dereferences the result.
  ASSERT_TRUE(reporting.failure->first());
  EXPECT_EQ(reporting.failure->first()->message, "Failed to wait for audio event") << "the first failure is kept";
}

}  // namespace
}  // namespace zv::routeprobe
