/*
 * Runs the whole program through routeprobe_entry on a fake audio host and checks its output, exit
 * code and handling of devices. run_probe replaces the sleep with a callback, and that is where a
 * test acts while both streams are open: it pumps captured samples in, pulls rendered samples out
 * or reports a stream error. The fake host logs its calls as events, from which the tests read the
 * order of building, starting, dropping and releasing. Each failure test changes a host from
 * route_host or builds its own before the run starts.
 */
#include "routeprobe/routing_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <xmmintrin.h>

#include "probe_fixture.h"
#include "routeprobe/render_eq.h"
#include "routeprobe/route_main.h"

namespace zv::routeprobe {
namespace {

using namespace zv::routeprobe::testing;
using audio::AudioError;
using audio::ErrorKind;
using audio::SampleFormat;

// The pair of devices that a run without options picks by itself. No default device is set, so
// removing one of them leaves the choice on that side with nothing to fall back on.
FakeHost route_host() {
  FakeHost host;
  host.add_device(fake_device("cab", Direction::Input, "CABLE Output (VB-Audio Virtual Cable)"));
  host.add_device(fake_device("hp", Direction::Output, "Headphones"));
  return host;
}

struct ProbeRun {
  int code = -1;
  std::string out;
  std::string err;
};

// The entry with these arguments; `during` runs in place of the sleep.
ProbeRun run_probe(FakeHost& host, std::vector<std::string> args, std::function<void(std::uint64_t)> during = {}) {
  // The console and the context live only for this call, so the texts are copied out before
  // returning. The host belongs to the caller, who can still read its events afterwards.
  RecordingConsole console;
  RunContext context{console, [&](std::uint64_t seconds) {
                       // Calling an empty std::function throws, and many tests pass none.
                       if (during) during(seconds);
                     }};
  ProbeRun run;
  run.code = routeprobe_entry(args, host, context);
  run.out = console.out();
  run.err = console.err();
  return run;
}

// Both streams are built before either starts, and capture starts first. Clean-up runs in reverse,
// with both streams dropped before any device is released.
TEST(RoutingRun, CleanRunLinesAndOrder) {
  FakeHost host = route_host();
  std::uint64_t slept = 0;
  // The plus sign is accepted in the argument but does not appear in the printed length.
  const ProbeRun run = run_probe(host, {"--seconds", "+7"}, [&](std::uint64_t s) { slept = s; });
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out,
            "capture: CABLE Output (VB-Audio Virtual Cable)\n"
            "render:  Headphones\n"
            "routing 2 ch @ 48000 Hz -> 2 ch @ 48000 Hz for 7s\n"
            "press Ctrl+C to stop\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(slept, 7u);
  EXPECT_EQ(lifecycle_events(host),
            (std::vector<std::string>{"build input cab 2ch @ 48000", "build output hp 2ch @ 48000", "start cab",
                                      "start hp", "drop hp", "drop cab", "release hp", "release cab"}));
}

// Zero skips the sleep call altogether instead of sleeping for zero seconds. The text 1e3 is no
// valid number and gives the default hour, and the largest 64-bit value is passed on and printed
// in full.
TEST(RoutingRun, ZeroSecondsDoesNotSleepAndDefaultIsAnHour) {
  FakeHost host = route_host();
  bool slept = false;
  const ProbeRun zero = run_probe(host, {"--seconds", "0"}, [&](std::uint64_t) { slept = true; });
  EXPECT_EQ(zero.code, 0);
  EXPECT_FALSE(slept);
  EXPECT_NE(zero.out.find("for 0s\n"), std::string::npos);
  const ProbeRun hour = run_probe(host, {"--seconds", "1e3"});
  EXPECT_NE(hour.out.find("for 3600s\n"), std::string::npos);
  const ProbeRun longest = run_probe(host, {"--seconds", "18446744073709551615"});
  EXPECT_NE(longest.out.find("for 18446744073709551615s\n"), std::string::npos);
}

// One mono sample makes one pair, so 480 captured samples fill 480 frames of six channels.
TEST(RoutingRun, MonoCaptureAndSixChannelRender) {
  FakeHost host;
  host.add_device(with_config(fake_device("cab", Direction::Input, "Cable Output mono"), 1, 48000, SampleFormat::F32));
  host.add_device(with_config(fake_device("six", Direction::Output, "Surround"), 6, 48000, SampleFormat::F32));
  std::vector<float> rendered;
  const ProbeRun run = run_probe(host, {"--seconds", "1"}, [&](std::uint64_t) {
    const std::vector<float> in(480, 0.5f);
    ASSERT_TRUE(host.pump_capture("cab", in));
    rendered = *host.pump_render("six", 6 * 480);
  });
  EXPECT_EQ(run.code, 0);
  EXPECT_NE(run.out.find("routing 1 ch @ 48000 Hz -> 6 ch @ 48000 Hz for 1s\n"), std::string::npos);
  // An ASSERT inside the callback leaves only the callback, so the size is checked again here
  // before indexing.
  ASSERT_EQ(rendered.size(), 6u * 480);
  EXPECT_EQ(rendered[6 * 479], rendered[6 * 479 + 1]) << "a mono capture feeds both sides alike";
  // The settled value is 0.5 * kOutputGain, about 0.354; the lower bound leaves room for sections
  // that have had only 10 ms to settle.
  EXPECT_GT(rendered[6 * 479], 0.3f);
  for (std::size_t ch = 2; ch < 6; ++ch) EXPECT_EQ(rendered[6 * 479 + ch], 0.0f);
  EXPECT_EQ(events_with(host, "build "),
            (std::vector<std::string>{"build input cab 1ch @ 48000", "build output six 6ch @ 48000"}));
}

// Unequal levels of opposite sign reveal swapped or mixed channels.
TEST(RoutingRun, LeftAndRightArriveOnTheirOwnSides) {
  FakeHost host = route_host();
  std::vector<float> rendered;
  const ProbeRun run = run_probe(host, {"--seconds", "1"}, [&](std::uint64_t) {
    std::vector<float> in;
    for (int i = 0; i < 480; ++i) {
      in.push_back(0.5f);
      in.push_back(-0.25f);
    }
    // A hundred rounds of 480 frames make one second, enough for the filters to settle on the
    // constant. Rendering after each capture keeps the ring from filling up.
    for (int k = 0; k < 100; ++k) {
      ASSERT_TRUE(host.pump_capture("cab", in));
      rendered = *host.pump_render("hp", 2 * 480);
    }
  });
  EXPECT_EQ(run.code, 0);
  // Samples 958 and 959 are the last frame, expected near 0.354 and -0.177.
  EXPECT_NEAR(rendered[958], 0.5f * kOutputGain, 0.01);
  EXPECT_NEAR(rendered[959], -0.25f * kOutputGain, 0.01);
}

// The eight ways a run can fail before it routes, with what stays on standard
// output and the clean-up that the fake host saw.
TEST(RoutingRun, CleanUpOrderAtEveryFailurePoint) {
  const AudioError failure{ErrorKind::DeviceBusy, "injected"};
  const std::string lines12 = "capture: CABLE Output (VB-Audio Virtual Cable)\nrender:  Headphones\n";
  // inject changes the host before the run; the other fields are the expected standard output, the
  // error report and the order of clean-up.
  struct Case {
    std::string what;
    std::function<void(FakeHost&)> inject;
    std::string out;
    std::string report;
    std::vector<std::string> lifecycle;
  };
  // The cases follow the order in which a run can fail, so later ones have more to undo. Both
  // devices are chosen before the first line is printed, and both lines are printed before the
  // configurations are checked. A failed start drops both streams, including one that never ran.
  const std::vector<Case> cases = {
      {"capture name",
       [](FakeHost& h) {
         // With the cable gone and the new device's name unreadable, no name can match and the
         // default is used. Its name is first needed for the capture line, which is why nothing
         // has been printed although hp was already chosen and has to be released.
         h.remove_device("cab");
         h.add_device(unreadable("cab2", Direction::Input));
         h.set_default(Direction::Input, "cab2");
       },
       "",
       "Error: Error { kind: BackendError, message: Some(\"Failed to retrieve device name\") }\n",
       {"release cab2", "release hp", "release default input"}},
      {"render name",
       [](FakeHost& h) {
         // The same on the render side, where the capture line is already out when reading the
         // name fails.
         h.remove_device("hp");
         h.add_device(unreadable("hp2", Direction::Output));
         h.set_default(Direction::Output, "hp2");
       },
       "capture: CABLE Output (VB-Audio Virtual Cable)\n",
       "Error: Error { kind: BackendError, message: Some(\"Failed to retrieve device name\") }\n",
       {"release hp2", "release default output", "release cab"}},
      {"capture configuration",
       [](FakeHost& h) {
         // The name still matches as a cable, so the device is chosen and only its 44100 Hz rate
         // stops the run.
         h.remove_device("cab");
         h.add_device(
             with_config(fake_device("cab3", Direction::Input, "CABLE Output 44k"), 2, 44100, SampleFormat::F32));
       },
       "capture: CABLE Output 44k\nrender:  Headphones\n",
       "Error: \"CABLE Output 44k default sample rate is 44100 Hz, this PoC expects 48000 Hz\"\n",
       {"release hp", "release cab3"}},
      {"render configuration",
       [](FakeHost& h) {
         // Channels and rate are fine here; the sample format alone is refused.
         h.remove_device("hp");
         h.add_device(with_config(fake_device("hp3", Direction::Output, "Headphones"), 2, 48000, SampleFormat::I16));
       },
       lines12,
       "Error: \"Headphones default format is I16, only F32 is supported in this PoC\"\n",
       {"release hp3", "release cab"}},
      {"capture build",
       [&](FakeHost& h) { h.fail_build("cab", failure); },
       lines12,
       "Error: Error { kind: DeviceBusy, message: Some(\"injected\") }\n",
       {"build failed cab", "release hp", "release cab"}},
      {"render build",
       [&](FakeHost& h) { h.fail_build("hp", failure); },
       lines12,
       "Error: Error { kind: DeviceBusy, message: Some(\"injected\") }\n",
       {"build input cab 2ch @ 48000", "build failed hp", "drop cab", "release hp", "release cab"}},
      {"capture start",
       [&](FakeHost& h) { h.fail_start("cab", failure); },
       lines12,
       "Error: Error { kind: DeviceBusy, message: Some(\"injected\") }\n",
       {"build input cab 2ch @ 48000", "build output hp 2ch @ 48000", "start failed cab", "drop hp", "drop cab",
        "release hp", "release cab"}},
      {"render start",
       [&](FakeHost& h) { h.fail_start("hp", failure); },
       lines12,
       "Error: Error { kind: DeviceBusy, message: Some(\"injected\") }\n",
       {"build input cab 2ch @ 48000", "build output hp 2ch @ 48000", "start cab", "start failed hp", "drop hp",
        "drop cab", "release hp", "release cab"}},
  };
  for (const auto& c : cases) {
    // A new host for each case, as injected failures and logged events would otherwise carry over.
    FakeHost host = route_host();
    c.inject(host);
    // None of these runs may reach the sleep, so getting there is itself a failure.
    const ProbeRun run = run_probe(host, {"--seconds", "1"}, [&](std::uint64_t) { ADD_FAILURE() << "slept"; });
    EXPECT_EQ(run.code, 1) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.err, c.report) << c.what;
    EXPECT_EQ(lifecycle_events(host), c.lifecycle) << c.what;
  }
}

// The F64 capture format is refused before the render device is asked for its configuration, so
// the log holds a single query.
TEST(RoutingRun, CaptureConfigurationFailureNeverQueriesTheRender) {
  FakeHost host;
  host.add_device(with_config(fake_device("cab", Direction::Input, "Cable Output"), 2, 48000, SampleFormat::F64));
  host.add_device(fake_device("hp", Direction::Output, "Headphones"));
  EXPECT_EQ(run_probe(host, {}).code, 1);
  EXPECT_EQ(events_with(host, "config "), (std::vector<std::string>{"config cab"}));
}

// The one output is the cable's own input, which the automatic choice passes over, and there is no
// default. The capture device is already held at this point and must be released exactly once,
// with no stream built.
TEST(RoutingRun, RenderChoiceFailureReleasesTheCaptureDevice) {
  FakeHost host;
  host.add_device(fake_device("cab", Direction::Input, "Cable Output"));
  host.add_device(fake_device("cin", Direction::Output, "CABLE Input"));
  const ProbeRun run = run_probe(host, {});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: \"no output device found\"\n");
  EXPECT_EQ(events_with(host, "release cab"), (std::vector<std::string>{"release cab"}));
  EXPECT_TRUE(events_with(host, "build").empty());
}

// Capture is chosen first, so when that fails the outputs are neither enumerated nor asked for
// their default.
TEST(RoutingRun, CaptureChoiceFailureNeverLooksAtTheRenderSide) {
  struct Case {
    std::string what;
    std::function<void(FakeHost&)> inject;
    std::vector<std::string> args;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"enumeration fails",
       [](FakeHost& h) {
         h.fail_enumeration(Direction::Input, AudioError{ErrorKind::BackendError, "Failed to get device count: x"});
       },
       {},
       "Error: Error { kind: BackendError, message: Some(\"Failed to get device count: x\") }\n"},
      {"no cable and no default",
       [](FakeHost& h) { h.remove_device("cab"); },
       {},
       "Error: \"no input device found\"\n"},
      {"search text matches nothing",
       [](FakeHost&) {},
       {"--capture", "mic"},
       "Error: \"no input device matching \\\"mic\\\"\"\n"},
  };
  for (const auto& c : cases) {
    FakeHost host = route_host();
    c.inject(host);
    const ProbeRun run = run_probe(host, c.args);
    EXPECT_EQ(run.code, 1) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, c.report) << c.what;
    EXPECT_TRUE(events_with(host, "enumerate output").empty()) << c.what;
    EXPECT_TRUE(events_with(host, "default output").empty()) << c.what;
  }
}

// A stream error is printed in plain form when it arrives and does not cut the sleep short. An
// xrun leaves the exit code at 0, while the other two kinds here become the result of the run and
// are printed a second time in debug form.
TEST(RoutingRun, StreamErrorsDuringTheRun) {
  struct Case {
    AudioError error;
    std::string device;
    int code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {AudioError{ErrorKind::Xrun, std::nullopt}, "cab", 0,
       "input stream error: A buffer underrun or overrun occurred.\n"},
      {AudioError{ErrorKind::DeviceNotAvailable, std::nullopt}, "hp", 1,
       "output stream error: The requested audio device is not available. It may have been disconnected.\n"
       "Error: Error { kind: DeviceNotAvailable, message: None }\n"},
      {AudioError{ErrorKind::BackendError, "Failed to wait for audio event"}, "hp", 1,
       "output stream error: Failed to wait for audio event\n"
       "Error: Error { kind: BackendError, message: Some(\"Failed to wait for audio event\") }\n"},
  };
  for (const auto& c : cases) {
    FakeHost host = route_host();
    bool slept_on = false;
    const ProbeRun run = run_probe(host, {"--seconds", "3"}, [&](std::uint64_t) {
      ASSERT_TRUE(host.report_error(c.device, c.error));
      // Reached only if the error was delivered, because a failed ASSERT returns from the callback
      // before this line.
      slept_on = true;
    });
    EXPECT_TRUE(slept_on);
    EXPECT_EQ(run.code, c.code) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_NE(run.out.find("press Ctrl+C to stop\n"), std::string::npos) << "the run waited out its time";
    // A stream error changes nothing in the clean-up: render is still dropped before capture.
    EXPECT_EQ(events_with(host, "drop "), (std::vector<std::string>{"drop hp", "drop cab"}));
  }
}

// Samples that are no sound play as silence; the run says how many once the streams are
// gone, after its own lines, and a clean run (above) says nothing of them.
TEST(RoutingRun, RepairedSamplesAreReportedAfterTheRun) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string seconds;
    std::string device;  // "": no stream error
    int code;
  };
  // The second case ends with a stream error, showing that the count is printed on failed runs
  // too.
  for (const Case& c : {Case{"1", "", 0}, Case{"2", "hp", 1}}) {
    FakeHost host = route_host();
    const ProbeRun run = run_probe(host, {"--seconds", c.seconds}, [&](std::uint64_t) {
      std::vector<float> in(2 * 480, 0.25f);
      in[0] = nan;
      in[7] = inf;
      // Finite, but so far out of range that it is counted as repaired like the NaN and the
      // infinity.
      in[100] = -1e9f;
      ASSERT_TRUE(host.pump_capture("cab", in));
      ASSERT_TRUE(host.pump_capture("cab", std::vector<float>(2 * 480, nan)));
      if (!c.device.empty()) {
        ASSERT_TRUE(host.report_error(c.device, AudioError{ErrorKind::DeviceNotAvailable, {}}));
      }
    });
    EXPECT_EQ(run.code, c.code);
    // Three bad samples in the first buffer and all 960 of the second make 963, so the count adds
    // up over both buffers.
    const std::string tail = "press Ctrl+C to stop\ncaptured samples repaired: 963\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
  }
}

// --list counts even where it stands as the value of --capture, and beside options that would make
// a routing run fail, since no device is chosen and nothing is built.
TEST(RoutingRun, ListWinsWhereverItStands) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--list"},
                                               {"--capture", "--list"},
                                               {"--seconds", "x", "--list", "--list"},
                                               {"--render", "nothing", "--list"}}) {
    FakeHost host = route_host();
    const ProbeRun run = run_probe(host, args);
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.out.starts_with("default input:  None\n"));
    EXPECT_TRUE(events_with(host, "build").empty());
  }
  // The word must match exactly, in case and without an attached value. Zero seconds lets the
  // resulting routing runs end without sleeping.
  FakeHost host = route_host();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--LIST", "--seconds", "0"}, {"--list=1", "--seconds", "0"}}) {
    const ProbeRun run = run_probe(host, args);
    EXPECT_TRUE(run.out.starts_with("capture: ")) << "not the list word: a routing run follows";
  }
}

TEST(RoutingRun, AudioThreadsFlushSubnormals) {
  FakeHost host = route_host();
  std::vector<float> rendered;
  const ProbeRun run = run_probe(host, {"--seconds", "1"}, [&](std::uint64_t) {
    // About 1.4e-42, far below the smallest normal float of about 1.2e-38, so it stays subnormal
    // after the multiplication.
    const float tiny = std::numeric_limits<float>::denorm_min() * 1000.0f;
    const std::vector<float> in(2 * 64, tiny);
    ASSERT_TRUE(host.pump_capture("cab", in));
    rendered = *host.pump_render("hp", 2 * 64);
  });
  // The fake runs the callbacks on this thread; undo what they set.
  _mm_setcsr(_mm_getcsr() & ~0x8040u);
  EXPECT_EQ(run.code, 0);
  // The comparison has to come after the control bits are cleared: while subnormals are read as
  // zero, a subnormal output would also compare equal to 0.
  for (const float s : rendered) EXPECT_EQ(s, 0.0f) << "a subnormal input reads as zero";
}

}  // namespace
}  // namespace zv::routeprobe
