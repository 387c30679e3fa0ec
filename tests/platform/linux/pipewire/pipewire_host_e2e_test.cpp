// The native PipeWire backend against the private session of tools/pipewire/start.sh
// (started with --probe-sinks); the session's PulseAudio service (pactl) is the oracle
// for what the graph holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "../linux_stream_cases.h"
#include "e2e_support.h"
#include "platform/linux/audio_host/linux_audio_host.h"
#include "platform/linux/pipewire/pipewire_host.h"
#include "platform/linux/pipewire/pipewire_stream.h"

namespace zv::audio {

E2eHost make_e2e_host() {
  // Each render call fills the graph's period, the one the streams asked for: 5 ms
  // rounded up to a power of two frames.
  return {pipewire::new_pipewire_host("zorvelin-test"), std::chrono::milliseconds(5000), 256};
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

}  // namespace
}  // namespace pipewire
}  // namespace zv::audio
