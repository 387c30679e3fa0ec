// End to end on the private PulseAudio server that tools/suites/55-engine-e2e.sh
// starts: the route program stand-in, and the engine through the real command
// bodies, measured at the headphones' monitor.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <future>
#include <iostream>
#include <thread>

#include "audio_engine/engine_commands.h"
#include "audio_engine/engine_dsp_parts.h"
#include "audio_engine/now_unix_ms.h"
#include "audio_route/audio_route.h"
#include "engine_e2e_support.h"
#include "platform/linux/process/posix_processes.h"
#include "platform/linux/pulse/pulse_host.h"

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
  ProcessRouteHelper helper_{processes_, {ZV_E2E_RESOURCE_DIR}};
  AudioRouteState route_;
};

TEST_F(RouteOnServer, RouteProgramSpeaksTheProtocol) {
  EXPECT_EQ(helper_.run({"current"}).value(), "CURRENT|speakers|Speakers");
  EXPECT_EQ(helper_.run({"find-cable"}).value(), "FOUND|cable_input|CABLE Input (VB-Audio Virtual Cable)");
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
  ASSERT_EQ(shell_output("pactl set-default-sink cable_input && pactl get-default-sink"),
            "cable_input");
  ASSERT_TRUE(route_to_cable(helper_, route_));
  EXPECT_FALSE(route_.lock()->saved().has_value());
  ASSERT_TRUE(restore_default_route(helper_, route_));
  EXPECT_EQ(default_sink(), "cable_input");
}

const std::string kCableCapture = "CABLE Output (VB-Audio Virtual Cable)";
const std::string kHeadphones = "Headphones";
constexpr double kToneAmplitude = 0.25;  // -12.04 dBFS
const double kToneDb = 20.0 * std::log10(kToneAmplitude);

AudioEngineSettings flat_settings() {
  AudioEngineSettings settings;
  settings.eq_gains.assign(10, 0.0f);
  return settings;
}

// -12 dB at 4 kHz and flat at and below 2 kHz.
AudioEngineSettings cut_at_4k_settings() {
  AudioEngineSettings settings;
  settings.eq_frequencies = {31.5f, 250.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f};
  settings.eq_gains = {0.0f, 0.0f, 0.0f, 0.0f, -12.0f, 0.0f, 0.0f};
  return settings;
}

class EngineOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell_output("pactl set-default-sink speakers && pactl get-default-sink"), "speakers");
  }
  void TearDown() override { stop_audio_engine(context_, state_, route_); }

  // The render stream of the test server's null sink is first asked for data
  // well after the start; the engine's own first second begins then.
  void wait_until_rendering() {
    const auto started = std::chrono::steady_clock::now();
    while (audio_engine_status(state_, context_.clock()).buffer_frames == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::cout << "[engine-e2e] first render callback with captured audio after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
              << " ms\n";
  }

  // The ring filled up while the render stream waited for its first request;
  // the drift control drains it to half full within a few seconds, and
  // only from then on does the engine run as it will for the rest of a session.
  void wait_until_settled() {
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
      const auto fill = audio_engine_status(state_, context_.clock()).buffer_frames;
      if (fill > 0 && fill <= engine_ring_capacity(48000) / 4) break;
      if (std::chrono::steady_clock::now() - started > std::chrono::seconds(8)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::cout << "[engine-e2e] ring drained to half after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
              << " ms\n";
  }

  // Three seconds of the headphones in which the engine counted no under- or
  // overrun. A scheduler hiccup of a loaded machine can spoil a window; a fault
  // of the engine (a drifting ring, a wrong size) spoils every one.
  std::optional<e2e::Stereo> record_clean_window() {
    for (int window = 0; window < 6; ++window) {
      const auto early = audio_engine_status(state_, context_.clock());
      auto heard = e2e::record_from("headphones.monitor", 3.0).sound;
      const auto late = audio_engine_status(state_, context_.clock());
      EXPECT_TRUE(late.running) << late.error.value_or("");
      std::cout << "[engine-e2e] window " << window << ": " << late.underruns - early.underruns
                << " underruns, " << late.overruns - early.overruns << " overruns\n";
      if (late.underruns == early.underruns && late.overruns == early.overruns) return heard;
    }
    return std::nullopt;
  }

  Expected<AudioEngineStatus, std::string> start(AudioEngineSettings settings) {
    return start_audio_engine(context_, state_, route_,
                              StartAudioEngineRequest{kCableCapture, kHeadphones, std::move(settings)});
  }

  PosixProcesses processes_;
  ProcessRouteHelper helper_{processes_, {ZV_E2E_RESOURCE_DIR}};
  EngineContext context_{audio::pulse::new_pulse_host("zorvelin"),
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
  EXPECT_EQ(devices->outputs, (std::vector<std::string>{"Headphones", "Speakers",
                                                        "CABLE Input (VB-Audio Virtual Cable)"}));
  EXPECT_EQ(devices->default_output, "Speakers");
  EXPECT_EQ(devices->default_input, kCableCapture);
}

// Left and right apart: in every 50 ms the left's own tone is well above the
// right's tone on the left, and the other way round (a swap would turn this
// round; a glitch of a loaded machine only narrows it).
void expect_channels_not_swapped(const e2e::Stereo& heard, double left_hz, double right_hz) {
  for (double t = 0.2; t + 0.05 <= 2.9; t += 0.05) {
    const double left_own = e2e::tone_level_db(heard.left, left_hz, t, t + 0.05);
    const double left_other = e2e::tone_level_db(heard.left, right_hz, t, t + 0.05);
    const double right_own = e2e::tone_level_db(heard.right, right_hz, t, t + 0.05);
    const double right_other = e2e::tone_level_db(heard.right, left_hz, t, t + 0.05);
    ASSERT_GT(left_own - left_other, 20.0) << "at " << t << " s";
    ASSERT_GT(right_own - right_other, 20.0) << "at " << t << " s";
  }
}

TEST_F(EngineOnServer, GameSoundReachesTheHeadphonesThroughTheEqualiser) {
  {
    // The game already plays on the default device when the engine starts, and
    // follows the default to the cable.
    e2e::Player game("", e2e::stereo_tones(1000.0, 2500.0, kToneAmplitude, 30.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto status = start(flat_settings());
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->running);
    EXPECT_EQ(status->sample_rate, 48000u);
    EXPECT_EQ(shell_output("pactl get-default-sink"), "cable_input");

    wait_until_rendering();
    wait_until_settled();
    auto flat = record_clean_window();
    ASSERT_TRUE(flat) << "no 3 s window without under- or overruns";

    // Flat chain: both tones keep their level, and left stays left.
    EXPECT_NEAR(e2e::sine_level_db(flat->left, 0.2, 2.9), kToneDb, 0.2);
    EXPECT_NEAR(e2e::sine_level_db(flat->right, 0.2, 2.9), kToneDb, 0.2);
    expect_channels_not_swapped(*flat, 1000.0, 2500.0);
  }

  // The curve's -12 dB at 4 kHz, applied to the running engine.
  ASSERT_TRUE(update_audio_engine(state_, cut_at_4k_settings()));
  {
    e2e::Player game("", e2e::stereo_tones(1000.0, 4000.0, kToneAmplitude, 20.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto cut = record_clean_window();
    ASSERT_TRUE(cut) << "no 3 s window without under- or overruns";
    EXPECT_NEAR(e2e::sine_level_db(cut->left, 0.2, 2.9), kToneDb, 0.2);
    EXPECT_NEAR(e2e::sine_level_db(cut->right, 0.2, 2.9), kToneDb - 12.0, 1.0);
    expect_channels_not_swapped(*cut, 1000.0, 4000.0);
  }

  auto stopped = stop_audio_engine(context_, state_, route_);
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(shell_output("pactl get-default-sink"), "speakers");
}

TEST_F(EngineOnServer, AddedLatencyByCrossCorrelation) {
  e2e::Player game("", e2e::noise_bursts(8.0, 7));
  ASSERT_TRUE(start(flat_settings()));
  wait_until_rendering();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto cable = std::async(std::launch::async, [] { return e2e::record_from("cable_input.monitor", 2.5); });
  auto phones = e2e::record_from("headphones.monitor", 2.5);
  auto reference = cable.get();
  const long max_lag = 2 * e2e::kRate;
  const long lag = e2e::best_lag(reference.sound.left, phones.sound.left, max_lag);
  const double latency_ms =
      (phones.first_sample_time_s - reference.first_sample_time_s) * 1000.0 + lag * 1000.0 / e2e::kRate;
  std::cout << "[engine-e2e] added latency cable -> headphones: " << latency_ms << " ms\n";
  RecordProperty("added_latency_ms", std::to_string(latency_ms));
  EXPECT_GT(latency_ms, 0.0);
  EXPECT_LT(latency_ms, 250.0);
}

// Last: it takes the headphones away from the server.
TEST_F(EngineOnServer, UnpluggedHeadphonesTurnTheStatusToNotRunning) {
  e2e::Player game("", e2e::stereo_tones(1000.0, 1000.0, kToneAmplitude, 8.0));
  ASSERT_TRUE(start(flat_settings()));
  wait_until_rendering();
  ASSERT_TRUE(audio_engine_status(state_, context_.clock()).running);
  const std::string module =
      shell_output("pactl list short modules | awk '/sink_name=headphones/ {print $1}'");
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
