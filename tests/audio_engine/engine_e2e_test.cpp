// End to end on the private PulseAudio server that tools/suites/55-engine-e2e.sh
// starts: the route program stand-in, and the engine through the real command
// bodies, measured at the headphones' monitor.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <iostream>
#include <thread>

#include "build_paths.h"
#include "audio_engine/engine_commands.h"
#include "audio_engine/engine_dsp_parts.h"
#include "audio_route/audio_route.h"
#include "base/unix_time.h"
#include "engine_e2e_support.h"
#include "platform/linux/process/posix_processes.h"
#include "platform/linux/audio_host/linux_audio_host.h"
#include "platform/linux/pipewire/pipewire_stream.h"
#include "platform/linux/pulse/render_target.h"

namespace zv {
namespace {

using e2e::shell_output;

std::string default_sink() { return shell_output("pactl get-default-sink"); }

class RouteOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell_output("pactl set-default-sink speakers && pactl get-default-sink"), "speakers");
  }
  PosixProcesses processes_;
  ProcessRouteHelper helper_{processes_, {zv::build_paths::resource_dir}};
  AudioRouteState route_;
};

TEST_F(RouteOnServer, RouteProgramSpeaksTheProtocol) {
  auto current = helper_.run({"current"});
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ(*current, "CURRENT|speakers|Speakers");
  auto cable = helper_.run({"find-cable"});
  ASSERT_TRUE(cable) << cable.error();
  EXPECT_EQ(*cable, "FOUND|cable_input|CABLE Input (VB-Audio Virtual Cable)");
  auto missing = helper_.run({"set", "no_such_sink"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "playback device no_such_sink not found");
  EXPECT_EQ(default_sink(), "speakers");
}

TEST_F(RouteOnServer, SwitchesTheDefaultSinkToTheCableAndBack) {
  ASSERT_TRUE(route_to_cable(helper_, route_));
  EXPECT_EQ(default_sink(), "cable_input");
  // A second switch while the cable is default keeps the first saved device.
  ASSERT_TRUE(route_to_cable(helper_, route_));
  ASSERT_TRUE(restore_default_route(helper_, route_));
  EXPECT_EQ(default_sink(), "speakers");
}

TEST_F(RouteOnServer, CableAlreadyDefaultIsNotSaved) {
  ASSERT_EQ(shell_output("pactl set-default-sink cable_input && pactl get-default-sink"), "cable_input");
  ASSERT_TRUE(route_to_cable(helper_, route_));
  EXPECT_FALSE(route_.lock()->saved().has_value());
  ASSERT_TRUE(restore_default_route(helper_, route_));
  EXPECT_EQ(default_sink(), "cable_input");
}

// The settled added latency that fails the test: the floor and a margin for a loaded
// machine, where the server may grow its buffers after an underrun. PipeWire grants the
// render stream at least its 16 ms quantum whatever is asked and runs the cable's monitor
// a quantum behind, which puts its floor about 10 ms higher (measured 43.7-47.6 ms there,
// 34-38 ms on PulseAudio).
constexpr double kLatencyLimitMs = 45.0;
constexpr double kPipeWireExtraMs = 10.0;

bool server_is_pipewire() { return shell_output("pactl info").find("on PipeWire") != std::string::npos; }

// The render target the engine starts at: PulseAudio's floor, or PipeWire's period
// rounded up to a power of two frames, as each adapter asks for it.
double render_floor_ms() {
  if (!server_is_pipewire()) return audio::pulse::kRenderFloorMicroseconds / 1000.0;
  return audio::pipewire::period_frames(e2e::kRate, audio::pipewire::kRenderPeriodMicroseconds) * 1000.0 / e2e::kRate;
}

const std::string kCableCapture = "CABLE Output (VB-Audio Virtual Cable)";
const std::string kHeadphones = "Headphones";
constexpr double kToneAmplitude = 0.25;  // -12.04 dBFS
const double kToneDb = 20.0 * std::log10(kToneAmplitude);

AudioEngineSettings flat_settings() {
  AudioEngineSettings settings;
  settings.eqGains.assign(10, 0.0f);
  return settings;
}

// -12 dB at 4 kHz and flat at and below 2 kHz.
AudioEngineSettings cut_at_4k_settings() {
  AudioEngineSettings settings;
  settings.eqFrequencies = {31.5f, 250.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f};
  settings.eqGains = {0.0f, 0.0f, 0.0f, 0.0f, -12.0f, 0.0f, 0.0f};
  return settings;
}

class EngineOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell_output("pactl set-default-sink speakers && pactl get-default-sink"), "speakers");
  }
  void TearDown() override { stop_audio_engine(context_, state_, route_); }

  // The test server suspends idle sinks as a desktop's does, and a sink resumes
  // at the new stream's latency, so both streams run within a few blocks of the
  // start. (A null sink left idle instead sleeps for its longest latency, up to
  // 2 s, before it takes a new stream's small one.)
  void wait_until_rendering() {
    const auto started = std::chrono::steady_clock::now();
    while (audio_engine_status(state_, context_.clock()).bufferFrames == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::cout
        << "[engine-e2e] first render callback with captured audio after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
        << " ms\n";
  }

  // The ring may be full when the render stream starts; the drift control drops
  // the excess once, and from then on the engine runs as it will for the rest of
  // a session. Settled means two seconds of readings near half full in a row.
  void wait_until_settled() {
    const auto took =
        e2e::wait_until_settled([&] { return audio_engine_status(state_, context_.clock()).bufferFrames; },
                                engine_ring_capacity(48000) / 2, std::chrono::seconds(10));
    ASSERT_TRUE(took.has_value()) << "the ring never stayed near half full for 2 s";
    std::cout << "[engine-e2e] ring settled after " << took->count() << " ms\n";
  }

  // Three seconds of the headphones, while the engine keeps running.
  e2e::Stereo record_window() {
    auto heard = e2e::record_from("headphones.monitor", 3.0).sound;
    const auto status = audio_engine_status(state_, context_.clock());
    EXPECT_TRUE(status.running) << status.error.value_or("");
    return heard;
  }

  // The ring's under- and overruns and the streams' xruns since `since`, printed and
  // not held to zero: a render wake-up that comes late on a loaded machine fills the
  // ring whether or not the server calls it an xrun, and CI machines are loaded. Their
  // goal of zero is measured by bench/engine_route.sh; what this test holds is the sound.
  void report_xruns_since(const AudioEngineStatus& since) {
    const auto now = audio_engine_status(state_, context_.clock());
    std::cout << "[engine-e2e] since settling: " << now.underruns - since.underruns << " underruns, "
              << now.overruns - since.overruns << " overruns, " << now.xruns - since.xruns << " stream xruns\n";
  }

  Expected<AudioEngineStatus, std::string> start(AudioEngineSettings settings) {
    return start_audio_engine(context_, state_, route_,
                              StartAudioEngineRequest{kCableCapture, kHeadphones, std::move(settings)});
  }

  PosixProcesses processes_;
  ProcessRouteHelper helper_{processes_, {zv::build_paths::resource_dir}};
  EngineContext context_{audio::new_linux_audio_host("zorvelin"),
                         std::make_shared<EngineDspParts>(),
                         helper_,
                         EngineLog::in_temp_folder(static_cast<std::uint64_t>(::getpid())),
                         std::cerr,
                         [] { return now_unix_ms(); }};
  AudioEngineState state_;
  AudioRouteState route_;
};

TEST_F(EngineOnServer, ListsTheServersDevicesWithoutMonitors) {
  auto devices = list_audio_devices(*context_.host);
  ASSERT_TRUE(devices) << devices.error();
  EXPECT_EQ(devices->inputs, (std::vector<std::string>{kCableCapture}));
  EXPECT_EQ(devices->outputs,
            (std::vector<std::string>{"Headphones", "Speakers", "CABLE Input (VB-Audio Virtual Cable)"}));
  EXPECT_EQ(devices->defaultOutput, "Speakers");
  EXPECT_EQ(devices->defaultInput, kCableCapture);
}

// Left and right apart, in 50 ms windows. A swap turns the separation round in
// every window from where it starts (a dropped odd sample would do that mid-run),
// so every window with sound in it must carry its own tone above the other one. A
// dropout of a loaded machine silences a window or smears its tone over the
// spectrum, which only narrows the separation of that window: the full 20 dB is
// asked of three windows in four.
void expect_channels_not_swapped(const e2e::Stereo& heard, double left_hz, double right_hz) {
  struct Side {
    const std::vector<float>& samples;
    double own_hz, other_hz;
    const char* name;
  };
  for (const Side side : {Side{heard.left, left_hz, right_hz, "left"}, Side{heard.right, right_hz, left_hz, "right"}}) {
    std::vector<double> separations;
    for (double t = 0.2; t + 0.05 <= 2.9; t += 0.05) {
      // A dropout's silence says nothing of the channels.
      if (e2e::sine_level_db(side.samples, t, t + 0.05) < kToneDb - 20.0) continue;
      const double own = e2e::tone_level_db(side.samples, side.own_hz, t, t + 0.05);
      const double other = e2e::tone_level_db(side.samples, side.other_hz, t, t + 0.05);
      EXPECT_GT(own, other) << side.name << " channel swapped at " << t << " s";
      separations.push_back(own - other);
    }
    ASSERT_GE(separations.size(), 40u) << side.name << " channel mostly silent";
    std::sort(separations.begin(), separations.end());
    EXPECT_GT(separations[separations.size() / 4], 20.0)
        << side.name << " channel, separations " << ::testing::PrintToString(separations);
  }
}

TEST_F(EngineOnServer, GameSoundReachesTheHeadphonesThroughTheEqualiser) {
  AudioEngineStatus settled;
  {
    // The game already plays on the default device when the engine starts, and
    // follows the default to the cable.
    e2e::Player game("", e2e::stereo_tones(1000.0, 2500.0, kToneAmplitude, 30.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto status = start(flat_settings());
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->running);
    EXPECT_EQ(status->sampleRate, 48000u);
    EXPECT_EQ(shell_output("pactl get-default-sink"), "cable_input");

    wait_until_rendering();
    ASSERT_NO_FATAL_FAILURE(wait_until_settled());
    settled = audio_engine_status(state_, context_.clock());
    const auto flat = record_window();

    // Flat chain: both tones keep their level, and left stays left.
    EXPECT_NEAR(e2e::sine_level_db(flat.left, 0.2, 2.9), kToneDb, 0.2);
    EXPECT_NEAR(e2e::sine_level_db(flat.right, 0.2, 2.9), kToneDb, 0.2);
    expect_channels_not_swapped(flat, 1000.0, 2500.0);
  }

  // The curve's -12 dB at 4 kHz, applied to the running engine.
  ASSERT_TRUE(update_audio_engine(state_, cut_at_4k_settings()));
  {
    e2e::Player game("", e2e::stereo_tones(1000.0, 4000.0, kToneAmplitude, 20.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto cut = record_window();
    EXPECT_NEAR(e2e::sine_level_db(cut.left, 0.2, 2.9), kToneDb, 0.2);
    EXPECT_NEAR(e2e::sine_level_db(cut.right, 0.2, 2.9), kToneDb - 12.0, 1.0);
    expect_channels_not_swapped(cut, 1000.0, 4000.0);
  }
  // What both recordings, the switch of the game's sound and the parameter update
  // in between cost in under- and overruns, for the log.
  report_xruns_since(settled);

  auto stopped = stop_audio_engine(context_, state_, route_);
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(shell_output("pactl get-default-sink"), "speakers");
}

TEST_F(EngineOnServer, AddedLatencyByCrossCorrelation) {
  e2e::Player game("", e2e::noise_bursts(16.0, 7));
  ASSERT_TRUE(start(flat_settings()));
  wait_until_rendering();
  ASSERT_NO_FATAL_FAILURE(wait_until_settled());
  // The render target starts at its floor; after underruns on a machine that woke the
  // engine late it holds more, and the latency with it.
  const auto render_target_ms = [&] {
    return audio_engine_status(state_, context_.clock()).renderTargetMs.value_or(0.0);
  };
  const double target_before = render_target_ms();
  auto cable = std::async(std::launch::async, [] { return e2e::record_from("cable_input.monitor", 2.5); });
  auto phones = e2e::record_from("headphones.monitor", 2.5);
  auto reference = cable.get();
  const long max_lag = 2 * e2e::kRate;
  const long lag = e2e::best_lag(reference.sound.left, phones.sound.left, max_lag);
  const double latency_ms =
      (phones.first_sample_time_s - reference.first_sample_time_s) * 1000.0 + lag * 1000.0 / e2e::kRate;
  std::cout << "[engine-e2e] added latency cable -> headphones: " << latency_ms << " ms\n";
  RecordProperty("added_latency_ms", std::to_string(latency_ms));
  // Half the 40 ms ring, the render target and a capture fragment make the floor of
  // about 30 ms; well above it, beyond what the target grew meanwhile, something waits
  // that should not.
  const double grown_ms = std::max(0.0, std::max(target_before, render_target_ms()) - render_floor_ms());
  // A few ms would be a path around the engine, or a lag matched by chance. The figure
  // may lie well under the half ring for a while: a ring that ran dry on a stalled
  // machine refills from empty (15.9 ms seen natively on PipeWire after 25 xruns).
  EXPECT_GT(latency_ms, 5.0);
  EXPECT_LT(latency_ms, kLatencyLimitMs + (server_is_pipewire() ? kPipeWireExtraMs : 0.0) + grown_ms)
      << "the render target grew by " << grown_ms << " ms";
}

// Last: it takes the headphones away from the server.
TEST_F(EngineOnServer, UnpluggedHeadphonesTurnTheStatusToNotRunning) {
  e2e::Player game("", e2e::stereo_tones(1000.0, 1000.0, kToneAmplitude, 8.0));
  ASSERT_TRUE(start(flat_settings()));
  wait_until_rendering();
  ASSERT_TRUE(audio_engine_status(state_, context_.clock()).running);
  const std::string module = shell_output("pactl list short modules | awk '/sink_name=headphones/ {print $1}'");
  ASSERT_FALSE(module.empty());
  shell_output("pactl unload-module " + module);
  const auto unplugged = std::chrono::steady_clock::now();
  AudioEngineStatus status;
  do {
    status = audio_engine_status(state_, context_.clock());
    if (!status.running) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() - unplugged < std::chrono::milliseconds(3500));
  EXPECT_FALSE(status.running);
  EXPECT_TRUE(status.error.has_value());
  std::cout << "[engine-e2e] after unplugging: " << status.error.value_or("(none)") << "\n";
}

}  // namespace
}  // namespace zv
