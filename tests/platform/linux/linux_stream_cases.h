#pragma once
// The cases both Linux sound adapters must pass against their private server
// (tools/pulse/start.sh, tools/pipewire/start.sh, with --probe-sinks), beside the round
// trip every host passes: what a host and its streams do, whichever server carries
// them. A test program includes this once and defines make_e2e_host and
// linux_e2e_server for its adapter; the server's PulseAudio service (pactl) is the
// oracle for what the server holds.

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "../audio_host_e2e_cases.h"
#include "e2e_support.h"
#include "platform/linux/pulse/realtime_priority.h"

namespace zv::audio {

// What differs between the servers, as the adapter under test meets them.
struct LinuxE2eServer {
  // The variable that names the server's address, and an address where none listens.
  const char* address_variable;
  const char* unreachable_address;
  // The message of a host that reaches no server, where the adapter words one.
  std::optional<std::string> unreachable_message;
  // The error of a stream built on a device the server no longer has.
  std::string removed_device_text;
  // What the 16-bit test sink offers a stream.
  SampleFormat line_out_16_format;
  // How long a new device, or a new default, may take to show.
  std::chrono::milliseconds settle_limit;
};

LinuxE2eServer linux_e2e_server();

namespace {

using LinuxAudioHostE2e = AudioHostE2e;

TEST_F(LinuxAudioHostE2e, DevicesInTheServersOrderWithoutMonitors) {
  EXPECT_EQ(device_names(host(), Direction::Output),
            (std::vector<std::string>{"Headphones", "Speakers", "CABLE Input (VB-Audio Virtual Cable)",
                                      "Studio Monitor 44k", "Line Out 16-bit", "Mono Speaker"}));
  EXPECT_EQ(device_names(host(), Direction::Input),
            (std::vector<std::string>{"CABLE Output (VB-Audio Virtual Cable)"}));
}

TEST_F(LinuxAudioHostE2e, DefaultConfigurations) {
  const struct {
    std::string name;
    StreamConfig config;
  } cases[] = {
      {"Headphones", {2, 48000, std::nullopt, SampleFormat::F32}},
      {"Studio Monitor 44k", {2, 44100, std::nullopt, SampleFormat::F32}},
      {"Line Out 16-bit", {2, 48000, std::nullopt, linux_e2e_server().line_out_16_format}},
      {"Mono Speaker", {1, 48000, std::nullopt, SampleFormat::F32}},
  };
  for (const auto& c : cases) {
    auto device = by_name(host(), Direction::Output, c.name);
    ASSERT_TRUE(device) << c.name;
    EXPECT_EQ(default_stream_config(*device, Direction::Output), c.config) << c.name;
    EXPECT_EQ(default_stream_config(*device, Direction::Input).error().kind, ErrorKind::UnsupportedConfig)
        << "an output answers only for its own direction";
  }
  // The cable's capture side names no rate of its own: it runs at the server's.
  auto cable = by_name(host(), Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  ASSERT_TRUE(cable);
  EXPECT_EQ(default_stream_config(*cable, Direction::Input), (StreamConfig{2, 48000, std::nullopt, SampleFormat::F32}));
}

// A stream of the other direction is refused before the server is asked, by an
// enumerated device and by a default handle alike.
TEST_F(LinuxAudioHostE2e, StreamsOfTheOtherDirectionAreRefused) {
  const AudioError refused{ErrorKind::UnsupportedConfig, "The device does not serve this direction"};
  std::vector<std::unique_ptr<Device>> outputs, inputs;
  outputs.push_back(by_name(host(), Direction::Output, "Headphones"));
  outputs.push_back(host().default_device(Direction::Output));
  inputs.push_back(by_name(host(), Direction::Input, "CABLE Output (VB-Audio Virtual Cable)"));
  inputs.push_back(host().default_device(Direction::Input));
  for (auto& output : outputs) {
    ASSERT_TRUE(output);
    auto built = output->build_input_stream(
        {}, [](std::span<const float>) {}, [](AudioError) {});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), refused);
  }
  for (auto& input : inputs) {
    ASSERT_TRUE(input);
    auto built = input->build_output_stream(
        {}, [](std::span<float>) {}, [](AudioError) {});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), refused);
  }
}

TEST_F(LinuxAudioHostE2e, DefaultHandleFollowsTheServer) {
  const auto limit = linux_e2e_server().settle_limit;
  auto output = host().default_device(Direction::Output);
  ASSERT_TRUE(output);
  EXPECT_EQ(device_name(*output).value_or(""), "Speakers");
  ASSERT_TRUE(e2e::pactl({"set-default-sink", "headphones"}));
  EXPECT_TRUE(eventually([&] { return device_name(*output).value_or("") == "Headphones"; }, limit));
  ASSERT_TRUE(e2e::pactl({"set-default-sink", "speakers"}));
  EXPECT_TRUE(eventually([&] { return device_name(*output).value_or("") == "Speakers"; }, limit));
  auto input = host().default_device(Direction::Input);
  ASSERT_TRUE(input);
  EXPECT_EQ(device_name(*input).value_or(""), "CABLE Output (VB-Audio Virtual Cable)");
}

// Both stream threads run in real time where this process may have it (the adapter asks
// on the thread itself; the library may have set its own real-time policy first), and
// the test's own thread is never touched.
TEST_F(LinuxAudioHostE2e, CallbacksRunInRealTimeWhereTheSystemAllowsIt) {
  using namespace std::chrono_literals;
  bool allowed = false;
  std::thread([&] { allowed = pulse::request_realtime_priority(); }).join();
  auto sink = by_name(host(), Direction::Output, "Headphones");
  auto source = by_name(host(), Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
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
  for (const int policy : {render_policy.load(), capture_policy.load()}) {
    if (allowed) {
      EXPECT_TRUE(policy == SCHED_RR || policy == SCHED_FIFO) << policy;
    } else {
      EXPECT_EQ(policy, SCHED_OTHER);
    }
  }
  EXPECT_EQ(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
}

TEST_F(LinuxAudioHostE2e, RemovedDeviceFailsTheStreamAndLaterBuilds) {
  using namespace std::chrono_literals;
  const LinuxE2eServer server = linux_e2e_server();
  const auto module = e2e::pactl({"load-module", "module-null-sink", "sink_name=gone_soon", "format=float32le",
                                  "rate=48000", "channels=2", "sink_properties=device.description=GoneSoon"});
  ASSERT_TRUE(module);
  E2eHost fresh = make_e2e_host();
  std::unique_ptr<Device> sink;
  ASSERT_TRUE(eventually([&] { return (sink = by_name(*fresh.host, Direction::Output, "GoneSoon")) != nullptr; },
                         server.settle_limit));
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
        // An underrun of a busy machine is no loss.
        if (e.kind == ErrorKind::Xrun) return;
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
  EXPECT_EQ(again.error(), (AudioError{ErrorKind::DeviceNotAvailable, server.removed_device_text}));
}

TEST_F(LinuxAudioHostE2e, NoServerIsHostUnavailable) {
  const LinuxE2eServer server = linux_e2e_server();
  const char* saved = std::getenv(server.address_variable);
  const std::string restore = saved ? saved : "";
  setenv(server.address_variable, server.unreachable_address, 1);
  E2eHost unreachable = make_e2e_host();
  auto devices = unreachable.host->devices(Direction::Output);
  auto fallback = unreachable.host->default_device(Direction::Input);
  if (saved) {
    setenv(server.address_variable, restore.c_str(), 1);
  } else {
    unsetenv(server.address_variable);
  }
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error().kind, ErrorKind::HostUnavailable) << devices.error().text();
  if (server.unreachable_message) {
    EXPECT_EQ(devices.error().message, server.unreachable_message);
  }
  EXPECT_EQ(fallback, nullptr);
}

}  // namespace
}  // namespace zv::audio
