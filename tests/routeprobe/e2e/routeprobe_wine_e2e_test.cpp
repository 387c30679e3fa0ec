// routeprobe.exe under wine, against the private PulseAudio server of
// tools/pulse/start.sh through wine's PulseAudio driver; run by
// tools/suites/31-wine-audio.sh, which gives the program (ZV_ROUTEPROBE_EXE), wine
// (ZV_WINE) and a private WINEPREFIX.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "../eq_reference.h"
#include "e2e_support.h"

namespace zv::e2e {
namespace {

std::string from_env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

const std::string kWine = from_env("ZV_WINE", "/usr/lib/wine/wine64");
const std::string kProbe = from_env("ZV_ROUTEPROBE_EXE", "");

using Env = std::vector<std::pair<std::string, std::string>>;

// Wine's ALSA driver is kept out: with the sound server gone wine would fall back
// to it and find no card, instead of telling that there is no audio system.
Env wine_env(Env extra = {}) {
  extra.emplace_back("WINEDLLOVERRIDES", "winealsa.drv=d");
  extra.emplace_back("WINEDEBUG", "-all");
  return extra;
}

std::vector<std::string> probe_args(std::vector<std::string> args) {
  args.insert(args.begin(), kProbe);
  return args;
}

// A wine program's start (a fresh process and its wineserver) takes seconds on a busy machine.
constexpr double kWineStartSeconds = 60;

Finished run_probe(const std::vector<std::string>& args, Env extra = {}) {
  Child child(kWine, probe_args(args), wine_env(std::move(extra)));
  return child.finish(kWineStartSeconds + 30);
}

class RouteprobeWine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(kProbe.empty()) << "ZV_ROUTEPROBE_EXE names no program"; }
};

// Wine lists its own endpoint "PulseAudio" (the server's defaults) beside one
// endpoint per sink and source, monitors included. Its order is that of the
// endpoints' ids in the prefix, which differs between prefixes: the lists are
// compared as sets.
TEST_F(RouteprobeWine, ListShowsWineEndpointsWithTheirMixFormats) {
  const Finished done = run_probe({"--list", "--seconds", "nope"});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.err, "");
  const auto lines = lines_of(done.out);
  ASSERT_GE(lines.size(), 5u) << done.out;
  EXPECT_EQ(lines[0], "default input:  Some(\"PulseAudio\")");
  EXPECT_EQ(lines[1], "default output: Some(\"PulseAudio\")");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "inputs:");
  const auto outputs_heading = std::find(lines.begin(), lines.end(), "outputs:");
  ASSERT_NE(outputs_heading, lines.end()) << done.out;
  std::vector<std::string> inputs(lines.begin() + 4, outputs_heading);
  ASSERT_FALSE(inputs.empty());
  EXPECT_EQ(inputs.back(), "") << "an empty line before the outputs";
  inputs.pop_back();
  std::vector<std::string> outputs(outputs_heading + 1, lines.end());
  std::sort(inputs.begin(), inputs.end());
  std::sort(outputs.begin(), outputs.end());
  const std::string f32 = "  [2 ch @ 48000 Hz F32]";
  EXPECT_EQ(inputs, (std::vector<std::string>{"  CABLE Output (VB-Audio Virtual Cable)" + f32,
                                              "  Monitor of Null Output" + f32, "  Monitor of Null Output" + f32,
                                              "  Monitor of Null Output" + f32, "  PulseAudio" + f32}));
  EXPECT_EQ(outputs, (std::vector<std::string>{"  CABLE Input (VB-Audio Virtual Cable)" + f32, "  Headphones" + f32,
                                               "  PulseAudio" + f32, "  Speakers" + f32}));
}

TEST_F(RouteprobeWine, RouteToHeadphonesAppliesTheEqualiserAndLeavesTheSpeakersSilent) {
  const double amplitude = 0.2;
  const std::vector<double> left = {100.0, 16000.0};
  const std::vector<double> right = {1000.0};
  Child probe(kWine, probe_args({"--render", "headphones", "--seconds", "8"}), wine_env());
  ASSERT_TRUE(probe.wait_for_output("press Ctrl+C to stop\n", kWineStartSeconds));
  std::vector<float> headphones, speakers;
  std::thread headphones_recorder([&] { headphones = record("headphones.monitor", 2, 4.0); });
  std::thread speakers_recorder([&] { speakers = record("speakers.monitor", 2, 4.0); });
  play("cable_input", tones(left, right, amplitude, 3.0), 2);
  headphones_recorder.join();
  speakers_recorder.join();
  const Finished done = probe.finish(30);
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(without_xruns(done.err), "");
  EXPECT_EQ(done.out,
            "capture: CABLE Output (VB-Audio Virtual Cable)\n"
            "render:  Headphones\n"
            "routing 2 ch @ 48000 Hz -> 2 ch @ 48000 Hz for 8s\n"
            "press Ctrl+C to stop\n");

  EXPECT_FALSE(first_sound(speakers, 2, 1e-4f)) << "sound reached the speakers";
  const auto onset = first_sound(headphones, 2, 0.01f);
  ASSERT_TRUE(onset) << "nothing reached the headphones";
  // Two seconds from well inside the three seconds of tones.
  const std::size_t start = *onset + 12000;
  ASSERT_LE((start + 96000) * 2, headphones.size());
  const auto levels = [&](int channel, double f) {
    return ::testing::PrintToString(window_levels_db(headphones, 2, channel, start, 96000, f, amplitude));
  };
  for (int channel = 0; channel < 2; ++channel) {
    const auto& own = channel == 0 ? left : right;
    const auto& other = channel == 0 ? right : left;
    for (double f : own) {
      EXPECT_NEAR(heard_level_db(headphones, 2, channel, start, 96000, f, amplitude),
                  db(routeprobe::testing::reference_gain(f, 48000)), 0.3)
          << f << " Hz on channel " << channel << ", window levels " << levels(channel, f);
    }
    for (double f : other) {
      EXPECT_LT(leaked_level_db(headphones, 2, channel, start, 96000, f, amplitude), -60.0)
          << f << " Hz leaked onto channel " << channel << ", window levels " << levels(channel, f);
    }
  }
}

// Wine tells no device removal; the open stream finds its endpoint invalidated.
TEST_F(RouteprobeWine, UnloadedSinkEndsTheRunWithTheStreamErrorAndExitCodeOne) {
  const auto module = pactl({"load-module", "module-null-sink", "sink_name=doomed", "format=float32le", "rate=48000",
                             "channels=2", "sink_properties=device.description=Doomed"});
  ASSERT_TRUE(module);
  Child probe(kWine, probe_args({"--render", "doomed", "--seconds", "4"}), wine_env());
  ASSERT_TRUE(probe.wait_for_output("press Ctrl+C to stop\n", kWineStartSeconds));
  ASSERT_TRUE(pactl({"unload-module", module->substr(0, module->find('\n'))}));
  const auto unloaded = std::chrono::steady_clock::now();
  const Finished done = probe.finish(30);
  EXPECT_GT(std::chrono::steady_clock::now() - unloaded, std::chrono::milliseconds(1500))
      << "the run waits out its time";
  EXPECT_EQ(done.code, 1);
  EXPECT_EQ(without_xruns(done.err),
            "output stream error: The requested audio device is not available. It may have been disconnected.\n"
            "Error: Error { kind: DeviceNotAvailable, message: None }\n");
}

// Without a server wine has no audio system to offer: the enumerator cannot be made.
TEST_F(RouteprobeWine, NoServerGivesTheHostUnavailableReport) {
  const Env no_server = {{"PULSE_SERVER", "unix:/nonexistent/zorvelin/native"}};
  const std::string report_start =
      "Error: Error { kind: HostUnavailable, message: Some(\"Failed to enumerate audio endpoints: ";
  const Finished list = run_probe({"--list"}, no_server);
  EXPECT_EQ(list.code, 1);
  EXPECT_EQ(list.out, "default input:  None\ndefault output: None\n\ninputs:\n");
  EXPECT_EQ(list.err.rfind(report_start, 0), 0u) << list.err;
  EXPECT_NE(list.err.find(" (os error -2147221164)\") }\n"), std::string::npos) << list.err;
  const Finished route = run_probe({}, no_server);
  EXPECT_EQ(route.code, 1);
  EXPECT_EQ(route.out, "");
  EXPECT_EQ(route.err.rfind("Error: Error { kind: HostUnavailable, message: Some(", 0), 0u) << route.err;
}

}  // namespace
}  // namespace zv::e2e
