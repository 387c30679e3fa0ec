// The PulseAudio backend against the private server of tools/pulse/start.sh
// (started with --probe-sinks).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "../../audio_host_support.h"
#include "../linux_stream_cases.h"
#include "e2e_support.h"
#include "platform/linux/audio_host/linux_audio_host.h"
#include "platform/linux/pulse/pulse_host.h"
#include "platform/linux/pulse/pulse_stream.h"

namespace zv::audio::pulse {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> names(Host& host, Direction direction) {
  std::vector<std::string> out;
  auto devices = host.devices(direction);
  EXPECT_TRUE(devices);
  if (!devices) return out;
  for (auto& d : *devices) out.push_back(device_name(*d).value_or("(unreadable)"));
  return out;
}

TEST(PulseHost, DevicesInServerOrderWithoutMonitors) {
  auto host = new_pulse_host("zorvelin-test");
  EXPECT_EQ(names(*host, Direction::Output),
            (std::vector<std::string>{"Headphones", "Speakers", "CABLE Input (VB-Audio Virtual Cable)",
                                      "Studio Monitor 44k", "Line Out 16-bit", "Mono Speaker"}));
  EXPECT_EQ(names(*host, Direction::Input), (std::vector<std::string>{"CABLE Output (VB-Audio Virtual Cable)"}));
}

TEST(PulseHost, TheAdapterChosenIsTheServers) {
  // The server as it names itself to pactl: PipeWire's PulseAudio service says so.
  const auto info = e2e::pactl({"info"});
  ASSERT_TRUE(info);
  const bool pipewire = info->find("on PipeWire") != std::string::npos;
  EXPECT_EQ(detect_linux_audio_server("zorvelin-test"),
            pipewire ? LinuxAudioServer::PipeWire : LinuxAudioServer::PulseAudio);
}

TEST(PulseHost, DefaultConfigurations) {
  auto host = new_pulse_host("zorvelin-test");
  struct Case {
    std::string name;
    StreamConfig config;
  };
  const std::vector<Case> cases = {
      {"Headphones", {2, 48000, std::nullopt, SampleFormat::F32}},
      {"Studio Monitor 44k", {2, 44100, std::nullopt, SampleFormat::F32}},
      // 16-bit where the server keeps it so (PulseAudio); PipeWire presents it as float.
      {"Line Out 16-bit",
       {2, 48000, std::nullopt,
        e2e::server_sink_format("probe_s16") == "s16le" ? SampleFormat::I16 : SampleFormat::F32}},
      {"Mono Speaker", {1, 48000, std::nullopt, SampleFormat::F32}},
  };
  for (const auto& c : cases) {
    auto device = by_name(*host, Direction::Output, c.name);
    ASSERT_TRUE(device) << c.name;
    EXPECT_EQ(default_stream_config(*device, Direction::Output), c.config) << c.name;
    EXPECT_EQ(default_stream_config(*device, Direction::Input).error().kind, ErrorKind::UnsupportedConfig)
        << "an output answers only for its own direction";
  }
  auto cable = by_name(*host, Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  ASSERT_TRUE(cable);
  EXPECT_EQ(default_stream_config(*cable, Direction::Input), (StreamConfig{2, 48000, std::nullopt, SampleFormat::F32}));
}

TEST(PulseHost, DefaultHandleFollowsTheServer) {
  auto host = new_pulse_host("zorvelin-test");
  auto output = host->default_device(Direction::Output);
  ASSERT_TRUE(output);
  EXPECT_EQ(device_name(*output).value_or(""), "Speakers");
  ASSERT_TRUE(e2e::pactl({"set-default-sink", "headphones"}));
  EXPECT_EQ(device_name(*output).value_or(""), "Headphones");
  ASSERT_TRUE(e2e::pactl({"set-default-sink", "speakers"}));
  EXPECT_EQ(device_name(*output).value_or(""), "Speakers");
  auto input = host->default_device(Direction::Input);
  ASSERT_TRUE(input);
  EXPECT_EQ(device_name(*input).value_or(""), "CABLE Output (VB-Audio Virtual Cable)");
}

TEST(PulseStreams, LoopThroughTheCableKeepsFramesWholeAndStartsOnlyWhenStarted) {
  auto host = new_pulse_host("zorvelin-test");
  expect_loop_through_the_cable(*host);
}

TEST(PulseStreams, CallbacksRunInRealTimeWhereTheSystemAllowsIt) {
  auto host = new_pulse_host("zorvelin-test");
  expect_callbacks_in_real_time(*host);
}

TEST(PulseStreams, RemovedDeviceFailsTheStreamAndLaterBuilds) {
  const auto module = e2e::pactl({"load-module", "module-null-sink", "sink_name=gone_soon", "format=float32le",
                                  "rate=48000", "channels=2", "sink_properties=device.description=GoneSoon"});
  ASSERT_TRUE(module);
  auto host = new_pulse_host("zorvelin-test");
  auto sink = by_name(*host, Direction::Output, "GoneSoon");
  ASSERT_TRUE(sink);
  std::mutex lock;
  std::vector<AudioError> errors;
  auto stream = sink->build_output_stream(
      {2, 48000, std::nullopt}, [](std::span<float> out) { std::fill(out.begin(), out.end(), 0.0f); },
      [&](AudioError e) {
        std::scoped_lock guard(lock);
        errors.push_back(std::move(e));
      });
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->start());
  ASSERT_TRUE(e2e::pactl({"unload-module", module->substr(0, module->find('\n'))}));
  ASSERT_TRUE(eventually(
      [&] {
        std::scoped_lock guard(lock);
        return !errors.empty();
      },
      3000ms));
  {
    std::scoped_lock guard(lock);
    EXPECT_EQ(errors.front(), (AudioError{ErrorKind::DeviceNotAvailable, std::nullopt}));
  }
  stream->reset();
  auto again = sink->build_output_stream(
      {2, 48000, std::nullopt}, [](std::span<float>) {}, nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), (AudioError{ErrorKind::DeviceNotAvailable, "Failed to connect stream: No such entity"}));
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
    auto stream = sink->build_output_stream(
        StreamRequest{2, 48000, c.frames},
        [&](std::span<float> out) {
          std::fill(out.begin(), out.end(), 0.0f);
          ++calls;
        },
        nullptr);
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
    if (reported) EXPECT_LT(double(*reported), (c.asked_ms + 30.0) * 1000.0);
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

TEST(PulseHost, NoServerIsHostUnavailable) {
  const char* saved = std::getenv("PULSE_SERVER");
  const std::string restore = saved ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/zorvelin/native", 1);
  auto host = new_pulse_host("zorvelin-test");
  auto devices = host->devices(Direction::Output);
  auto fallback = host->default_device(Direction::Input);
  if (saved) {
    setenv("PULSE_SERVER", restore.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error(),
            (AudioError{ErrorKind::HostUnavailable, "Failed to connect to the sound server: Connection refused"}));
  EXPECT_EQ(fallback, nullptr);
}

}  // namespace
}  // namespace zv::audio::pulse
