// The PulseAudio backend against the private server of tools/pulse/start.sh
// (started with --probe-sinks).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "../linux_stream_cases.h"
#include "e2e_support.h"
#include "platform/linux/audio_host/linux_audio_host.h"
#include "platform/linux/pulse/pulse_host.h"
#include "platform/linux/pulse/pulse_stream.h"

namespace zv::audio {

E2eHost make_e2e_host() { return {pulse::new_pulse_host("zorvelin-test")}; }

LinuxE2eServer linux_e2e_server() {
  return {
      "PULSE_SERVER",
      "unix:/nonexistent/zorvelin/native",
      "Failed to connect to the sound server: Connection refused",
      "Failed to connect stream: No such entity",
      // 16-bit where the server keeps it so (PulseAudio); PipeWire presents it as float.
      e2e::server_sink_format("probe_s16") == "s16le" ? SampleFormat::I16 : SampleFormat::F32,
      // The server answers a change before pactl returns.
      std::chrono::milliseconds(0),
  };
}

namespace pulse {
namespace {

using namespace std::chrono_literals;

TEST(PulseHost, TheAdapterChosenIsTheServers) {
  // The server as it names itself to pactl: PipeWire's PulseAudio service says so.
  const auto info = e2e::pactl({"info"});
  ASSERT_TRUE(info);
  const bool pipewire = info->find("on PipeWire") != std::string::npos;
  EXPECT_EQ(detect_linux_audio_server("zorvelin-test"),
            pipewire ? LinuxAudioServer::PipeWire : LinuxAudioServer::PulseAudio);
}

// What the render stream reports waiting in the server, once it plays: about what it
// asked for, the adapter's own target when the request leaves the size to it. (PipeWire
// keeps at least 16 ms queued whatever is asked, within the margins below.)
TEST(PulseStreams, RenderStreamReportsWhatWaitsInTheServer) {
  const double target_ms = kRenderFloorMicroseconds / 1000.0;
  struct Case {
    std::optional<std::uint32_t> frames;
    double asked_ms;
  };
  auto host = new_pulse_host("zorvelin-test");
  auto sink = by_name(*host, Direction::Output, "Headphones");
  ASSERT_TRUE(sink);
  for (const Case& c : {Case{std::nullopt, target_ms}, Case{2400, 50.0}, Case{4800, 100.0}}) {
    SCOPED_TRACE(c.asked_ms);
    std::atomic<int> calls{0};
    auto stream = silent_render_stream(*sink, StreamRequest{2, 48000, c.frames}, calls);
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE((*stream)->start());
    std::optional<std::uint64_t> reported;
    // Once the stream has played a while its queue is at its target, give or take a
    // request's worth, and the device's own share comes on top.
    const bool seen = eventually(
        [&] {
          reported = (*stream)->latency_microseconds();
          return calls > 3 && reported && *reported >= c.asked_ms * 1000.0 * 0.6;
        },
        5000ms);
    EXPECT_TRUE(seen) << "reported " << (reported ? std::to_string(*reported) + " us" : "nothing");
    // The adapter's own target may have grown after an underrun of a stalled machine.
    const double in_force_ms = c.frames ? c.asked_ms : (*stream)->render_target_microseconds().value_or(0) / 1000.0;
    if (reported) EXPECT_LT(double(*reported), (std::max(c.asked_ms, in_force_ms) + 30.0) * 1000.0);
  }
}

// A render callback held up for longer than the queue lasts (a loaded machine) empties
// the server's queue: the target grows a step, and only a render stream whose size was
// left to the adapter adapts.
TEST(PulseStreams, RenderTargetStartsAtTheFloorAndGrowsAfterAnUnderrun) {
  auto host = new_pulse_host("zorvelin-test");
  auto sink = by_name(*host, Direction::Output, "Headphones");
  ASSERT_TRUE(sink);
  std::atomic<int> calls{0}, xruns{0};
  std::atomic<bool> stall{false};
  auto stream = sink->build_output_stream(
      StreamRequest{2, 48000, std::nullopt},
      [&](std::span<float> out) {
        std::fill(out.begin(), out.end(), 0.0f);
        ++calls;
        if (stall.exchange(false)) std::this_thread::sleep_for(80ms);
      },
      [&](AudioError e) {
        if (e.kind == ErrorKind::Xrun) ++xruns;
      });
  ASSERT_TRUE(stream) << stream.error().text();
  EXPECT_EQ((*stream)->render_target_microseconds(), kRenderFloorMicroseconds);
  ASSERT_TRUE((*stream)->start());
  ASSERT_TRUE(eventually([&] { return calls > 10; }, 5000ms));
  EXPECT_EQ((*stream)->render_target_microseconds(), kRenderFloorMicroseconds) << "no underrun yet";
  stall = true;
  ASSERT_TRUE(eventually([&] { return xruns > 0; }, 5000ms));
  EXPECT_TRUE(eventually(
      [&] { return (*stream)->render_target_microseconds() == kRenderFloorMicroseconds + kRenderStepMicroseconds; },
      3000ms));

  auto fixed = sink->build_output_stream(
      StreamRequest{2, 48000, 960}, [](std::span<float> out) { std::fill(out.begin(), out.end(), 0.0f); }, nullptr);
  ASSERT_TRUE(fixed);
  EXPECT_EQ((*fixed)->render_target_microseconds(), std::nullopt);
  auto source = by_name(*host, Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  ASSERT_TRUE(source);
  auto capture = source->build_input_stream(
      StreamRequest{2, 48000, std::nullopt}, [](std::span<const float>) {}, nullptr);
  ASSERT_TRUE(capture);
  EXPECT_EQ((*capture)->render_target_microseconds(), std::nullopt);
}

}  // namespace
}  // namespace pulse
}  // namespace zv::audio
