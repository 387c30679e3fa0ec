// The native PipeWire backend against the private session of tools/pipewire/start.sh
// (started with --probe-sinks); the session's PulseAudio service (pactl) is the oracle
// for what the graph holds.

#include <gtest/gtest.h>

#include <sched.h>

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
#include "platform/linux/pipewire/pipewire_host.h"
#include "platform/linux/pipewire/pipewire_stream.h"

namespace zv::audio::pipewire {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> names(Host& host, Direction direction) {
  std::vector<std::string> out;
  auto devices = host.devices(direction);
  EXPECT_TRUE(devices) << (devices ? "" : devices.error().text());
  if (!devices) return out;
  for (auto& d : *devices) out.push_back(device_name(*d).value_or("(unreadable)"));
  return out;
}

TEST(PipeWireHost, IsTheOneChosenOnThisSession) {
  EXPECT_EQ(detect_linux_audio_server("zorvelin-test"), LinuxAudioServer::PipeWire);
}

TEST(PipeWireHost, DevicesInCreationOrderWithoutMonitors) {
  auto host = new_pipewire_host("zorvelin-test");
  EXPECT_EQ(names(*host, Direction::Output),
            (std::vector<std::string>{"Headphones", "Speakers", "CABLE Input (VB-Audio Virtual Cable)",
                                      "Studio Monitor 44k", "Line Out 16-bit", "Mono Speaker"}));
  EXPECT_EQ(names(*host, Direction::Input), (std::vector<std::string>{"CABLE Output (VB-Audio Virtual Cable)"}));
}

TEST(PipeWireHost, DefaultConfigurations) {
  auto host = new_pipewire_host("zorvelin-test");
  const struct {
    std::string name;
    StreamConfig config;
  } cases[] = {
      {"Headphones", {2, 48000, std::nullopt, SampleFormat::F32}},
      {"Studio Monitor 44k", {2, 44100, std::nullopt, SampleFormat::F32}},
      // Streams meet every node in float, whatever the device underneath takes.
      {"Line Out 16-bit", {2, 48000, std::nullopt, SampleFormat::F32}},
      {"Mono Speaker", {1, 48000, std::nullopt, SampleFormat::F32}},
  };
  for (const auto& c : cases) {
    auto device = by_name(*host, Direction::Output, c.name);
    ASSERT_TRUE(device) << c.name;
    EXPECT_EQ(default_stream_config(*device, Direction::Output), c.config) << c.name;
    EXPECT_EQ(default_stream_config(*device, Direction::Input).error().kind, ErrorKind::UnsupportedConfig);
  }
  // The cable's capture side names no rate of its own: it runs at the graph's.
  auto cable = by_name(*host, Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  ASSERT_TRUE(cable);
  EXPECT_EQ(default_stream_config(*cable, Direction::Input), (StreamConfig{2, 48000, std::nullopt, SampleFormat::F32}));
}

TEST(PipeWireHost, DefaultHandleFollowsTheSession) {
  auto host = new_pipewire_host("zorvelin-test");
  auto output = host->default_device(Direction::Output);
  ASSERT_TRUE(output);
  EXPECT_EQ(device_name(*output).value_or(""), "Speakers");
  ASSERT_TRUE(e2e::pactl({"set-default-sink", "headphones"}));
  EXPECT_TRUE(eventually([&] { return device_name(*output).value_or("") == "Headphones"; }, 3000ms));
  ASSERT_TRUE(e2e::pactl({"set-default-sink", "speakers"}));
  EXPECT_TRUE(eventually([&] { return device_name(*output).value_or("") == "Speakers"; }, 3000ms));
  auto input = host->default_device(Direction::Input);
  ASSERT_TRUE(input);
  EXPECT_EQ(device_name(*input).value_or(""), "CABLE Output (VB-Audio Virtual Cable)");
}

TEST(PipeWireStreams, LoopThroughTheCableKeepsFramesWholeAndStartsOnlyWhenStarted) {
  auto host = new_pipewire_host("zorvelin-test");
  // Each render call fills the graph's period, the one the streams asked for: 5 ms rounded
  // up to a power of two frames, or on a machine busy enough to make a stream miss a
  // cycle meanwhile, the next longer one.
  const std::size_t largest = expect_loop_through_the_cable(*host);
  EXPECT_TRUE(largest == 256u || largest == 512u) << largest;
}

TEST(PipeWireStreams, CallbacksRunInRealTimeWhereTheSystemAllowsIt) {
  auto host = new_pipewire_host("zorvelin-test");
  expect_callbacks_in_real_time(*host);
}

TEST(PipeWireStreams, RemovedDeviceFailsTheStreamAndLaterBuilds) {
  const auto module = e2e::pactl({"load-module", "module-null-sink", "sink_name=gone_soon", "format=float32le",
                                  "rate=48000", "channels=2", "sink_properties=device.description=GoneSoon"});
  ASSERT_TRUE(module);
  auto host = new_pipewire_host("zorvelin-test");
  std::unique_ptr<Device> sink;
  ASSERT_TRUE(eventually([&] { return (sink = by_name(*host, Direction::Output, "GoneSoon")) != nullptr; }, 3000ms));
  std::mutex lock;
  std::vector<AudioError> errors;
  std::atomic<int> calls{0};
  auto stream = sink->build_output_stream(
      {2, 48000, std::nullopt},
      [&](std::span<float> out) {
        std::fill(out.begin(), out.end(), 0.0f);
        ++calls;
      },
      [&](AudioError e) {
        std::scoped_lock guard(lock);
        errors.push_back(std::move(e));
      });
  ASSERT_TRUE(stream) << stream.error().text();
  ASSERT_TRUE((*stream)->start());
  ASSERT_TRUE(eventually([&] { return calls > 0; }, 3000ms));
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
    EXPECT_EQ(errors.size(), 1u) << "one loss, reported once";
  }
  stream->reset();
  auto again = sink->build_output_stream(
      {2, 48000, std::nullopt}, [](std::span<float>) {}, nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), (AudioError{ErrorKind::DeviceNotAvailable, "Failed to connect stream: No such device"}));
}

// What the render stream reports from written to played, once it plays: a period or two
// of the graph, not the tens of milliseconds the PulseAudio service keeps queued.
TEST(PipeWireStreams, RenderStreamReportsItsPeriodAsItsLatency) {
  auto host = new_pipewire_host("zorvelin-test");
  auto sink = by_name(*host, Direction::Output, "Headphones");
  ASSERT_TRUE(sink);
  std::atomic<int> calls{0};
  auto stream = sink->build_output_stream(
      StreamRequest{2, 48000, std::nullopt},
      [&](std::span<float> out) {
        std::fill(out.begin(), out.end(), 0.0f);
        ++calls;
      },
      nullptr);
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

TEST(PipeWireHost, NoDaemonIsHostUnavailable) {
  const char* saved = std::getenv("PIPEWIRE_REMOTE");
  const std::string restore = saved ? saved : "";
  setenv("PIPEWIRE_REMOTE", "/nonexistent/zorvelin/pipewire-0", 1);
  auto host = new_pipewire_host("zorvelin-test");
  auto devices = host->devices(Direction::Output);
  auto fallback = host->default_device(Direction::Input);
  if (saved) {
    setenv("PIPEWIRE_REMOTE", restore.c_str(), 1);
  } else {
    unsetenv("PIPEWIRE_REMOTE");
  }
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error().kind, ErrorKind::HostUnavailable) << devices.error().text();
  EXPECT_EQ(fallback, nullptr);
}

}  // namespace
}  // namespace zv::audio::pipewire
