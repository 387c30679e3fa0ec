// routeprobe against the private PulseAudio server of tools/pulse/start.sh
// (started with --probe-sinks); run by tools/suites/50-pulse.sh.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "build_paths.h"
#include "../eq_reference.h"
#include "e2e_support.h"

namespace zv::e2e {
namespace {

const std::string kProbe = zv::build_paths::routeprobe_path;

// The 16-bit probe sink as the server presents it: 16-bit on PulseAudio, float on PipeWire.
bool server_keeps_16_bit() { return server_sink_format("probe_s16") == "s16le"; }

TEST(RouteprobeE2e, ListGolden) {
  const std::string format_16_bit = server_keeps_16_bit() ? "I16" : "F32";
  // The unusable --seconds value is there on purpose: together with --list it must cause neither
  // an error message nor a failing exit code.
  const Finished done = run(kProbe, {"--list", "--seconds", "nope"});
  EXPECT_EQ(done.code, 0);
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(done.out,
            "default input:  Some(\"CABLE Output (VB-Audio Virtual Cable)\")\n"
            "default output: Some(\"Speakers\")\n"
            "\n"
            "inputs:\n"
            "  CABLE Output (VB-Audio Virtual Cable)  [2 ch @ 48000 Hz F32]\n"
            "\n"
            "outputs:\n"
            "  Headphones  [2 ch @ 48000 Hz F32]\n"
            "  Speakers  [2 ch @ 48000 Hz F32]\n"
            "  CABLE Input (VB-Audio Virtual Cable)  [2 ch @ 48000 Hz F32]\n"
            "  Studio Monitor 44k  [2 ch @ 44100 Hz F32]\n"
            "  Line Out 16-bit  [2 ch @ 48000 Hz " +
                format_16_bit +
                "]\n"
                "  Mono Speaker  [1 ch @ 48000 Hz F32]\n");
}

// Routes the cable to `render` while a tone mix plays into the cable, and
// records `monitor` meanwhile. Returns the run and the recording.
struct RoutedTones {
  Finished run;
  std::vector<float> recorded;
};

RoutedTones route_tones(const std::vector<std::string>& args, const std::string& monitor, int channels,
                        const std::vector<float>& stereo_tones) {
  RoutedTones result;
  // Recording starts before the probe does, so that the onset of the tones falls inside the 5.5
  // seconds. The thread writes result.recorded, which may be read only after the join.
  std::thread recorder([&] { result.recorded = record(monitor, channels, 5.5); });
  Child probe(kProbe, args);
  // Playing before the route is up would lose the start of the tones. This is an EXPECT because an
  // ASSERT cannot return from a function with a result, and leaving early would destroy a thread
  // that is not yet joined.
  EXPECT_TRUE(probe.wait_for_output("press Ctrl+C to stop\n", 5));
  play("cable_input", stereo_tones, 2);
  recorder.join();
  result.run = probe.finish(20);
  return result;
}

TEST(RouteprobeE2e, AutomaticRouteAppliesTheEqualiserWithoutSwappingChannels) {
  const double amplitude = 0.2;
  // The sides share no frequency, so swapped channels show up as a missing tone on one side and a
  // foreign one on the other. Each frequency is a multiple of 10 Hz and so fits whole cycles into
  // a 0.1 s window, which keeps the tones from disturbing each other's measurement.
  const std::vector<double> left = {100.0, 2000.0};
  const std::vector<double> right = {1000.0, 16000.0};
  const RoutedTones routed =
      route_tones({"--seconds", "6"}, "headphones.monitor", 2, tones(left, right, amplitude, 3.0));
  EXPECT_EQ(routed.run.code, 0) << routed.run.err;
  EXPECT_EQ(without_xruns(routed.run.err), "");
  EXPECT_EQ(routed.run.out,
            "capture: CABLE Output (VB-Audio Virtual Cable)\n"
            "render:  Headphones\n"
            "routing 2 ch @ 48000 Hz -> 2 ch @ 48000 Hz for 6s\n"
            "press Ctrl+C to stop\n");
  const auto onset = first_sound(routed.recorded, 2, 0.01f);
  ASSERT_TRUE(onset) << "nothing reached the headphones";
  // Two seconds from well inside the three seconds of tones.
  const std::size_t start = *onset + 12000;
  // The stretch runs from 0.25 s to 2.25 s after the onset, clear of both ends of the tones. The
  // bound must hold because the measuring functions index without checking; the factor 2 turns
  // frames into stereo samples.
  ASSERT_LE((start + 96000) * 2, routed.recorded.size());
  // Used only in failure messages, where the single windows tell a dropout from a wrong gain.
  const auto levels = [&](int channel, double f) {
    return ::testing::PrintToString(window_levels_db(routed.recorded, 2, channel, start, 96000, f, amplitude));
  };
  for (int channel = 0; channel < 2; ++channel) {
    const auto& own = channel == 0 ? left : right;
    const auto& other = channel == 0 ? right : left;
    for (double f : own) {
      const double measured = heard_level_db(routed.recorded, 2, channel, start, 96000, f, amplitude);
      // The measured level is relative to the amplitude played, so it can be compared directly
      // with the equaliser's reference gain in dB.
      const double expected = db(routeprobe::testing::reference_gain(f, 48000));
      EXPECT_NEAR(measured, expected, 0.3)
          << f << " Hz on channel " << channel << ", window levels " << levels(channel, f);
    }
    for (double f : other) {
      const double leaked = leaked_level_db(routed.recorded, 2, channel, start, 96000, f, amplitude);
      // -60 dB is a thousandth of the amplitude played, here 0.0002.
      EXPECT_LT(leaked, -60.0) << f << " Hz leaked onto channel " << channel << ", window levels "
                               << levels(channel, f);
    }
  }
}

TEST(RouteprobeE2e, MonoOutputCarriesTheLeftSide) {
  const double amplitude = 0.2;
  // The right side plays a different tone, so a mix of both sides would be caught twice: by 2000
  // Hz in the recording and, if the sides were averaged, by 1000 Hz about 6 dB too low.
  const RoutedTones routed = route_tones({"--render", "mono", "--seconds", "5"}, "probe_mono.monitor", 1,
                                         tones({1000.0}, {2000.0}, amplitude, 3.0));
  EXPECT_EQ(routed.run.code, 0) << routed.run.err;
  EXPECT_NE(routed.run.out.find("render:  Mono Speaker\nrouting 2 ch @ 48000 Hz -> 1 ch @ 48000 Hz for 5s\n"),
            std::string::npos)
      << routed.run.out;
  const auto onset = first_sound(routed.recorded, 1, 0.01f);
  ASSERT_TRUE(onset);
  const std::size_t start = *onset + 12000;
  ASSERT_LE(start + 96000, routed.recorded.size());
  EXPECT_NEAR(heard_level_db(routed.recorded, 1, 0, start, 96000, 1000.0, amplitude),
              db(routeprobe::testing::reference_gain(1000.0, 48000)), 0.3);
  EXPECT_LT(leaked_level_db(routed.recorded, 1, 0, start, 96000, 2000.0, amplitude), -60.0);
}

TEST(RouteprobeE2e, RefusedConfigurationsAndNoMatch) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // A refused configuration is reported after both device names are printed, whereas a name that
  // matches nothing fails before any output. Hence the empty `out` in those cases.
  const std::string lines_before = "capture: CABLE Output (VB-Audio Virtual Cable)\nrender:  ";
  std::vector<Case> cases = {
      {{"--render", "studio monitor"},
       lines_before + "Studio Monitor 44k\n",
       "Error: \"Studio Monitor 44k default sample rate is 44100 Hz, this PoC expects 48000 Hz\"\n"},
      {{"--render", "Nowhere \"7\""}, "", "Error: \"no output device matching \\\"Nowhere \\\\\\\"7\\\\\\\"\\\"\"\n"},
      {{"--capture", "speakers"}, "", "Error: \"no input device matching \\\"speakers\\\"\"\n"},
  };
  // Only a server that keeps the sink 16-bit offers a format to refuse.
  if (server_keeps_16_bit()) {
    // The capitals also check that the search ignores letter case.
    cases.push_back({{"--render", "16-BIT", "--seconds", "1"},
                     lines_before + "Line Out 16-bit\n",
                     "Error: \"Line Out 16-bit default format is I16, only F32 is supported in this PoC\"\n"});
  }
  for (const auto& c : cases) {
    const Finished done = run(kProbe, c.args);
    EXPECT_EQ(done.code, 1) << c.err;
    EXPECT_EQ(done.out, c.out);
    EXPECT_EQ(done.err, c.err);
  }
}

TEST(RouteprobeE2e, RemovedDeviceGivesTheStreamErrorAndExitCodeOne) {
  // The test loads a sink of its own, so that unloading it leaves the sinks of the other tests
  // alone.
  const auto module = pactl({"load-module", "module-null-sink", "sink_name=doomed", "format=float32le", "rate=48000",
                             "channels=2", "sink_properties=device.description=Doomed"});
  ASSERT_TRUE(module);
  Child probe(kProbe, {"--render", "doomed", "--seconds", "3"});
  // The sink may go only once the route is running; otherwise the probe would fail while looking
  // for the device or opening it.
  ASSERT_TRUE(probe.wait_for_output("press Ctrl+C to stop\n", 5));
  // pactl printed the index of the loaded module followed by a line break, which has to be cut off
  // before the index is passed back.
  ASSERT_TRUE(pactl({"unload-module", module->substr(0, module->find('\n'))}));
  const auto started = std::chrono::steady_clock::now();
  const Finished done = probe.finish(20);
  // The clock starts after the sink is gone. More than 1.5 of the 3 seconds must still pass, which
  // shows that the stream error does not end the run early.
  EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500))
      << "the run waits out its time";
  EXPECT_EQ(done.code, 1);
  EXPECT_EQ(without_xruns(done.err),
            "output stream error: The requested audio device is not available. It may have been disconnected.\n"
            "Error: Error { kind: DeviceNotAvailable, message: None }\n");
}

TEST(RouteprobeE2e, NoServerGivesTheHostUnavailableReport) {
  // Neither server answers: not PulseAudio, nor a PipeWire daemon, which would be chosen.
  const std::vector<std::pair<std::string, std::string>> nowhere = {
      {"PULSE_SERVER", "unix:/nonexistent/zorvelin/native"}, {"PIPEWIRE_REMOTE", "/nonexistent/zorvelin/pipewire-0"}};
  // The overrides reach only the child; the environment of the test itself stays as it is.
  const Finished done = run(kProbe, {"--list"}, nowhere);
  EXPECT_EQ(done.code, 1);
  // Without a server the defaults print as None rather than as an error. Only the enumeration
  // under the first heading fails, so the output stops there.
  EXPECT_EQ(done.out, "default input:  None\ndefault output: None\n\ninputs:\n");
  EXPECT_EQ(done.err,
            "Error: Error { kind: HostUnavailable, message: Some(\"Failed to connect to the sound server: Connection "
            "refused\") }\n");
  const Finished route = run(kProbe, {}, nowhere);
  EXPECT_EQ(route.code, 1);
  // Routing looks for its devices before it prints anything, so here even the capture line is
  // missing.
  EXPECT_EQ(route.out, "");
  EXPECT_NE(route.err.find("Error: Error { kind: HostUnavailable"), std::string::npos);
}

}  // namespace
}  // namespace zv::e2e
