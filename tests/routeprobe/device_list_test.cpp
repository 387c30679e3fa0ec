/*
 * Pins the exact text of the device listing: the two defaults, then the inputs, then the outputs
 * with their default configurations. One shared host mixes ordinary, unreadable, unnamed and busy
 * devices, so that a single golden text covers these branches. The failure tests take the same
 * host and break one thing, either the enumeration of one direction or standard output, and check
 * the error and, for enumeration, what was printed before it.
 */
#include "routeprobe/device_list.h"

#include <gtest/gtest.h>

#include "probe_fixture.h"

namespace zv::routeprobe {
namespace {

using namespace zv::routeprobe::testing;
using audio::AudioError;
using audio::ErrorKind;
using audio::SampleFormat;

FakeHost listing_host() {
  FakeHost host;
  host.add_device(fake_device("cab", Direction::Input, "CABLE Output (VB-Audio Virtual Cable)"));
  // An unreadable device leaves no line in the listing at all.
  host.add_device(unreadable("ghost", Direction::Input));
  // The quotes and the backslash show the two ways a name is printed: escaped and quoted on the
  // default line, as it stands in the list.
  auto mic = with_config(fake_device("mic", Direction::Input, "Mic \"Pro\" \\ 1"), 1, 44100, SampleFormat::I16);
  host.add_device(mic);
  host.add_device(fake_device("spk", Direction::Output, "Speakers"));
  auto broken = fake_device("hdmi", Direction::Output, "HDMI");
  // A failed configuration query does not end the listing; the device stays in it with "[no
  // default config]".
  broken.config = zv::Unexpected<AudioError>(AudioError{ErrorKind::DeviceBusy, "busy"});
  host.add_device(broken);
  // An empty name counts as readable: as the default it prints Some(""), and its list line is just
  // the indent, the gap and the brackets.
  host.add_device(with_config(fake_device("six", Direction::Output, ""), 6, 96000, SampleFormat::F64));
  host.set_default(Direction::Input, "mic");
  host.set_default(Direction::Output, "six");
  return host;
}

TEST(DeviceList, GoldenOutput) {
  FakeHost host = listing_host();
  RecordingConsole console;
  ASSERT_TRUE(print_device_list(host, console));
  EXPECT_EQ(console.out(),
            "default input:  Some(\"Mic \\\"Pro\\\" \\\\ 1\")\n"
            "default output: Some(\"\")\n"
            "\n"
            "inputs:\n"
            "  CABLE Output (VB-Audio Virtual Cable)  [2 ch @ 48000 Hz F32]\n"
            "  Mic \"Pro\" \\ 1  [1 ch @ 44100 Hz I16]\n"
            "\n"
            "outputs:\n"
            "  Speakers  [2 ch @ 48000 Hz F32]\n"
            "  HDMI  [no default config]\n"
            "    [6 ch @ 96000 Hz F64]\n");
  EXPECT_EQ(console.err(), "");
}

TEST(DeviceList, NoDefaultsNoDevicesAndUnreadableDefaults) {
  FakeHost empty;
  RecordingConsole console;
  ASSERT_TRUE(print_device_list(empty, console));
  EXPECT_EQ(console.out(), "default input:  None\ndefault output: None\n\ninputs:\n\noutputs:\n");

  FakeHost host;
  host.add_device(unreadable("ghost", Direction::Output));
  // A default whose name cannot be read prints None, just like a missing default.
  host.set_default(Direction::Output, "ghost");
  RecordingConsole second;
  ASSERT_TRUE(print_device_list(host, second));
  EXPECT_EQ(second.out(), "default input:  None\ndefault output: None\n\ninputs:\n\noutputs:\n");
}

TEST(DeviceList, EnumerationFailureStopsAfterTheHeadings) {
  const AudioError failure{ErrorKind::BackendError, "Failed to enumerate audio endpoints: boom"};
  {
    FakeHost host = listing_host();
    host.fail_enumeration(Direction::Input, failure);
    RecordingConsole console;
    auto result = print_device_list(host, console);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ProbeError(failure));
    // The defaults and the first heading are written before the inputs are enumerated, so they
    // stay on the console when that fails.
    EXPECT_EQ(console.out(),
              "default input:  Some(\"Mic \\\"Pro\\\" \\\\ 1\")\ndefault output: Some(\"\")\n\ninputs:\n");
  }
  {
    FakeHost host = listing_host();
    host.fail_enumeration(Direction::Output, failure);
    RecordingConsole console;
    auto result = print_device_list(host, console);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ProbeError(failure));
    const std::string out = console.out();
    EXPECT_TRUE(out.ends_with("  Mic \"Pro\" \\ 1  [1 ch @ 44100 Hz I16]\n\noutputs:\n")) << out;
  }
}

TEST(DeviceList, ConfigurationIsQueriedOnlyForNamedDevicesAndEveryHandleIsReleased) {
  FakeHost host = listing_host();
  RecordingConsole console;
  ASSERT_TRUE(print_device_list(host, console));
  const auto configs = events_with(host, "config ");
  // The unreadable device is missing here, and the two defaults appear once each, so printing the
  // default lines asks for no configuration.
  EXPECT_EQ(configs, (std::vector<std::string>{"config cab", "config mic", "config spk", "config hdmi", "config six"}));
  EXPECT_EQ(events_with(host, "release ").size(), 8u) << "two defaults and six enumerated devices";
}

TEST(DeviceList, UnwritableStandardOutputEndsTheListing) {
  FakeHost host = listing_host();
  RecordingConsole console;
  console.break_out();
  auto result = print_device_list(host, console);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ProbeError(TextError{"failed to write to standard output"}));
}

}  // namespace
}  // namespace zv::routeprobe
