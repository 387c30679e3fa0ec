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
#include "e2e_support.h"
#include "platform/linux/audio_host/linux_audio_host.h"
#include "platform/linux/pipewire/pipewire_host.h"
#include "platform/linux/pipewire/pipewire_stream.h"
#include "platform/linux/pulse/realtime_priority.h"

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

// Plays a constant (L, R) into the cable and captures the cable's other side.
TEST(PipeWireStreams, LoopThroughTheCableKeepsFramesWholeAndStartsOnlyWhenStarted) {
  auto host = new_pipewire_host("zorvelin-test");
  auto sink = by_name(*host, Direction::Output, "CABLE Input (VB-Audio Virtual Cable)");
  auto source = by_name(*host, Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  ASSERT_TRUE(sink && source);

  std::atomic<int> render_calls{0}, capture_calls{0};
  std::atomic<std::size_t> largest_render{0};
  std::mutex lock;
  std::vector<float> captured;
  auto render_gone = std::make_shared<std::atomic<bool>>(false);
  auto capture_gone = std::make_shared<std::atomic<bool>>(false);
  auto render = sink->build_output_stream(
      StreamRequest{2, 48000, std::nullopt},
      [&, w = Witness(render_gone)](std::span<float> out) {
        ++render_calls;
        largest_render = std::max(largest_render.load(), out.size() / 2);
        for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
          out[i] = 0.25f;
          out[i + 1] = -0.5f;
        }
      },
      nullptr);
  ASSERT_TRUE(render) << render.error().text();
  auto capture = source->build_input_stream(
      StreamRequest{2, 48000, std::nullopt},
      [&, w = Witness(capture_gone)](std::span<const float> in) {
        ++capture_calls;
        EXPECT_EQ(in.size() % 2, 0u) << "whole frames only";
        std::scoped_lock guard(lock);
        if (captured.size() < 96000) captured.insert(captured.end(), in.begin(), in.end());
      },
      nullptr);
  ASSERT_TRUE(capture) << capture.error().text();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(render_calls, 0) << "no data callback before the start";
  EXPECT_EQ(capture_calls, 0);

  ASSERT_TRUE((*capture)->start());
  ASSERT_TRUE((*render)->start());
  EXPECT_TRUE(eventually(
      [&] {
        std::scoped_lock guard(lock);
        return captured.size() >= 96000;
      },
      5000ms));
  render->reset();
  capture->reset();
  EXPECT_TRUE(*render_gone) << "the drop destroys the callbacks";
  EXPECT_TRUE(*capture_gone);
  const int calls_after_drop = capture_calls;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(capture_calls, calls_after_drop);
  // Each render call fills the graph's period, the one the streams asked for: 5 ms rounded
  // up to a power of two frames.
  EXPECT_EQ(largest_render.load(), 256u);

  std::size_t signal_frames = 0;
  for (std::size_t i = 0; i + 1 < captured.size(); i += 2) {
    if (captured[i] == 0.0f && captured[i + 1] == 0.0f) continue;  // silence before the tone arrived
    ++signal_frames;
    ASSERT_EQ(captured[i], 0.25f) << "frame " << i / 2;
    ASSERT_EQ(captured[i + 1], -0.5f) << "frame " << i / 2;
  }
  EXPECT_GT(signal_frames, 24000u);
}

TEST(PipeWireStreams, CallbacksRunInRealTimeWhereTheSystemAllowsIt) {
  bool allowed = false;
  std::thread([&] { allowed = pulse::request_realtime_priority(); }).join();
  auto host = new_pipewire_host("zorvelin-test");
  auto sink = by_name(*host, Direction::Output, "Headphones");
  auto source = by_name(*host, Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  ASSERT_TRUE(sink && source);
  std::atomic<int> render_policy{-1}, capture_policy{-1};
  auto render = sink->build_output_stream(
      StreamRequest{2, 48000, std::nullopt},
      [&](std::span<float> out) {
        std::fill(out.begin(), out.end(), 0.0f);
        render_policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
      },
      nullptr);
  ASSERT_TRUE(render) << render.error().text();
  auto capture = source->build_input_stream(
      StreamRequest{2, 48000, std::nullopt},
      [&](std::span<const float>) { capture_policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; }, nullptr);
  ASSERT_TRUE(capture) << capture.error().text();
  ASSERT_TRUE((*capture)->start());
  ASSERT_TRUE((*render)->start());
  ASSERT_TRUE(eventually([&] { return render_policy >= 0 && capture_policy >= 0; }, 5000ms));
  // The library's own real-time module may have set its policy first; either is real time.
  for (const int policy : {render_policy.load(), capture_policy.load()}) {
    if (allowed) {
      EXPECT_TRUE(policy == SCHED_RR || policy == SCHED_FIFO) << policy;
    } else {
      EXPECT_EQ(policy, SCHED_OTHER);
    }
  }
  EXPECT_EQ(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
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
