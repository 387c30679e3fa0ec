/*
 * Checks how errors become text and how the program's entry reports them. An error has two forms:
 * debug_form, quoted or written as a record, and plain_text, the bare message. The entry test runs
 * routeprobe_entry on a fake host with a recording console and finds the debug form after "Error:
 * " on standard error, along with the exit code.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/fake/audio/fake_host.h"
#include "routeprobe/console.h"
#include "routeprobe/probe_error.h"
#include "routeprobe/route_main.h"

namespace zv::routeprobe {
namespace {

using audio::AudioError;
using audio::ErrorKind;

// In the debug form, quotes, backslashes and line ends are escaped. An audio error without a
// message falls back to the sentence for its kind in plain text, but an empty message counts as a
// message and gives an empty text.
TEST(ProbeError, DebugAndPlainForms) {
  struct Case {
    ProbeError error;
    std::string debug;
    std::string plain;
  };
  const std::vector<Case> cases = {
      {TextError{"no input device found"}, R"("no input device found")", "no input device found"},
      {TextError{R"(no output device matching "x\y")"}, R"("no output device matching \"x\\y\"")",
       R"(no output device matching "x\y")"},
      {AudioError{ErrorKind::Xrun, std::nullopt}, "Error { kind: Xrun, message: None }",
       "A buffer underrun or overrun occurred."},
      {AudioError{ErrorKind::HostUnavailable, "Failed to connect: \"nope\"\n"},
       R"(Error { kind: HostUnavailable, message: Some("Failed to connect: \"nope\"\n") })",
       "Failed to connect: \"nope\"\n"},
      {AudioError{ErrorKind::DeviceNotAvailable, ""}, R"(Error { kind: DeviceNotAvailable, message: Some("") })", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_form(c.error), c.debug);
    EXPECT_EQ(plain_text(c.error), c.plain);
  }
}

// The table is written by hand, so a new ErrorKind is checked only once it has a row here.
TEST(ProbeError, EveryKindHasItsNameInTheRecordForm) {
  const std::vector<std::pair<ErrorKind, std::string>> kinds = {
      {ErrorKind::DeviceBusy, "DeviceBusy"},
      {ErrorKind::DeviceChanged, "DeviceChanged"},
      {ErrorKind::DeviceNotAvailable, "DeviceNotAvailable"},
      {ErrorKind::HostUnavailable, "HostUnavailable"},
      {ErrorKind::InvalidInput, "InvalidInput"},
      {ErrorKind::PermissionDenied, "PermissionDenied"},
      {ErrorKind::RealtimeDenied, "RealtimeDenied"},
      {ErrorKind::ResourceExhausted, "ResourceExhausted"},
      {ErrorKind::StreamInvalidated, "StreamInvalidated"},
      {ErrorKind::UnsupportedConfig, "UnsupportedConfig"},
      {ErrorKind::UnsupportedOperation, "UnsupportedOperation"},
      {ErrorKind::Xrun, "Xrun"},
      {ErrorKind::BackendError, "BackendError"},
      {ErrorKind::Other, "Other"},
  };
  for (const auto& [kind, name] : kinds) {
    EXPECT_EQ(debug_form(AudioError{kind, std::nullopt}), "Error { kind: " + name + ", message: None }");
  }
  EXPECT_EQ(AudioError{ErrorKind::HostUnavailable}.text(),
            "The requested audio host is not available. The subsystem or daemon may not be installed or running.");
  EXPECT_EQ(AudioError{ErrorKind::RealtimeDenied}.text(),
            "Real-time scheduling was refused for the audio thread. Audio may be subject to increased latency or "
            "glitches under load.");
}

// The entry's report: one line on standard error, exit code 1; nothing on success.
TEST(Entry, ReportLinesAndExitCodes) {
  audio::fake::FakeHost host;
  // The host has an output but no input, so a routing run fails at choosing the capture device
  // while --list still succeeds.
  host.add_device(audio::fake::fake_device("spk", audio::Direction::Output, "Speakers"));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--seconds", "0"}, 1, "Error: \"no input device found\"\n"},
      {{"--capture", "x"}, 1, "Error: \"no input device matching \\\"x\\\"\"\n"},
      {{"--list"}, 0, ""},
  };
  // A new console for each case keeps one case's report out of the next comparison. The sleep is
  // an empty function, so nothing waits.
  for (const auto& c : cases) {
    RecordingConsole console;
    RunContext context{console, [](std::uint64_t) {}};
    EXPECT_EQ(routeprobe_entry(c.args, host, context), c.code);
    EXPECT_EQ(console.err(), c.err);
  }
  // This has to follow the table: the failure stays set on the shared host and would turn the
  // successful --list case into exit code 1.
  host.fail_enumeration(audio::Direction::Input, AudioError{ErrorKind::BackendError, std::nullopt});
  RecordingConsole console;
  RunContext context{console, [](std::uint64_t) {}};
  const std::vector<std::string> args = {"--list"};
  EXPECT_EQ(routeprobe_entry(args, host, context), 1);
  EXPECT_EQ(console.err(), "Error: Error { kind: BackendError, message: None }\n");
}

}  // namespace
}  // namespace zv::routeprobe
