// The native PipeWire backend against the private session of tools/pipewire/start.sh
// (started with --probe-sinks); the session's PulseAudio service (pactl) is the oracle
// for what the graph holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "../linux_stream_cases.h"
#include "e2e_support.h"
#include "platform/linux/audio_host/linux_audio_host.h"
#include "platform/linux/pipewire/pipewire_host.h"
#include "platform/linux/pipewire/pipewire_stream.h"

namespace zv::audio {

E2eHost make_e2e_host() {
  // Each render call fills the graph's period, the one the streams asked for: 5 ms
  // rounded up to a power of two frames, or on a machine busy enough to make a stream
  // miss a cycle meanwhile, the next longer one.
  return {pipewire::new_pipewire_host("zorvelin-test"), std::chrono::milliseconds(5000), {256, 512}};
}

LinuxE2eServer linux_e2e_server() {
  return {
      "PIPEWIRE_REMOTE",
      "/nonexistent/zorvelin/pipewire-0",
      std::nullopt,
      "Failed to connect stream: No such device",
      // Streams meet every node in float, whatever the device underneath takes.
      SampleFormat::F32,
      // The session manager places a new node, and a new default, a moment later.
      std::chrono::milliseconds(3000),
  };
}

namespace pipewire {
namespace {

using namespace std::chrono_literals;

TEST(PipeWireHost, IsTheOneChosenOnThisSession) {
  EXPECT_EQ(detect_linux_audio_server("zorvelin-test"), LinuxAudioServer::PipeWire);
}

// What the render stream reports from written to played, once it plays: a period or two
// of the graph, not the tens of milliseconds the PulseAudio service keeps queued.
TEST(PipeWireStreams, RenderStreamReportsItsPeriodAsItsLatency) {
  auto host = new_pipewire_host("zorvelin-test");
  auto sink = by_name(*host, Direction::Output, "Headphones");
  ASSERT_TRUE(sink);
  std::atomic<int> calls{0};
  auto stream = silent_render_stream(*sink, StreamRequest{2, 48000, std::nullopt}, calls);
  ASSERT_TRUE(stream) << stream.error().text();
  ASSERT_TRUE((*stream)->start());
  std::optional<std::uint64_t> reported;
  EXPECT_TRUE(eventually(
      [&] {
        reported = (*stream)->latency_microseconds();
        return calls > 3 && reported && *reported > 0;
      },
      5000ms));
  ASSERT_TRUE(reported);
  EXPECT_LE(*reported, 3u * kRenderPeriodMicroseconds);
}

// A stream whose thread answers the graph late (here a callback held for 25 ms, about
// five periods) misses cycles: it reports an xrun and asks for the next longer
// period, which the graph then runs at; a render stream shows it as its target.
TEST(PipeWireStreams, MissedCycleIsAnXrunAndLengthensThePeriod) {
  struct Case {
    Direction direction;
    const char* device;
  };
  const Case cases[] = {{Direction::Output, "Headphones"}, {Direction::Input, "CABLE Output (VB-Audio Virtual Cable)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    auto host = new_pipewire_host("zorvelin-test");
    auto device = by_name(*host, c.direction, c.device);
    ASSERT_TRUE(device);
    std::atomic<std::size_t> samples{0};
    std::atomic<bool> hold{false};
    std::atomic<int> xruns{0}, others{0};
    auto call = [&](std::size_t n) {
      samples = n;
      if (hold.exchange(false)) std::this_thread::sleep_for(25ms);
    };
    auto error = [&](AudioError e) { ++(e.kind == ErrorKind::Xrun ? xruns : others); };
    const StreamRequest request{2, 48000, std::nullopt};
    auto stream = c.direction == Direction::Output
                      ? device->build_output_stream(
                            request,
                            [&](std::span<float> out) {
                              std::fill(out.begin(), out.end(), 0.0f);
                              call(out.size());
                            },
                            error)
                      : device->build_input_stream(
                            request, [&](std::span<const float> in) { call(in.size()); }, error);
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE((*stream)->start());
    ASSERT_TRUE(eventually([&] { return samples == 2u * 256; }, 3000ms)) << samples;
    if (c.direction == Direction::Output) {
      EXPECT_EQ((*stream)->render_target_microseconds(), 5333u);
    }
    EXPECT_EQ(xruns, 0);
    hold = true;
    EXPECT_TRUE(eventually([&] { return samples == 2u * 512; }, 3000ms)) << samples;
    EXPECT_GE(xruns, 1);
    EXPECT_EQ(others, 0);
    const std::optional<std::uint32_t> target = (*stream)->render_target_microseconds();
    EXPECT_EQ(target, c.direction == Direction::Output ? std::optional<std::uint32_t>(10666) : std::nullopt);
  }
}

}  // namespace
}  // namespace pipewire
}  // namespace zv::audio
