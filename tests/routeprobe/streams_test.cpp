#include "routeprobe/streams.h"

#include <gtest/gtest.h>

#include <vector>

namespace zv::routeprobe {
namespace {

using audio::AudioError;
using audio::ErrorKind;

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
  EXPECT_EQ(state.producer.write_position(), 4u) << "the third pair is lost whole, not its left half alone";
  float pair[2];
  ASSERT_TRUE(ring.consumer.pop_frame(pair, 2));
  capture_callback(state, std::vector<float>{4, -4, 5, -5});
  EXPECT_EQ(drain(ring.consumer), (std::vector<float>{2, -2, 4, -4})) << "every pair in the ring is left then right";
}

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
  ASSERT_TRUE(reporting.failure->first());
  EXPECT_EQ(reporting.failure->first()->message, "Failed to wait for audio event") << "the first failure is kept";
}

}  // namespace
}  // namespace zv::routeprobe
