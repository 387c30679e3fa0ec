/*
 * Runs device lookup, format checks and name listing against a fake audio host, and cable pairing
 * on plain strings. The fixture fills the host with devices that each trigger one case: no name, a
 * duplicate name, a non-float format, a failing format query. A lookup yields two layers, an error
 * or an optional device, so a missing name is a successful lookup that holds nothing. Tests then
 * change defaults or inject an enumeration failure on the same host before calling the code again.
 */
#include "audio_engine/engine_devices.h"

#include <gtest/gtest.h>

#include "platform/fake/audio/fake_host.h"

namespace zv {
namespace {

using audio::AudioError;
using audio::Direction;
using audio::ErrorKind;
using audio::SampleFormat;
using audio::StreamConfig;
using audio::fake::fake_device;
using audio::fake::FakeDeviceSpec;
using audio::fake::FakeHost;

// GoogleTest builds a new fixture for each test, so defaults and failures set in one test do not
// leak into the next.
class EngineDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The nameless microphone comes first, so both lookup and listing have to step over it to
    // reach the named inputs.
    host_.add_device(FakeDeviceSpec{"mic-unnamed", Direction::Input, std::nullopt});
    host_.add_device(fake_device("mic", Direction::Input, "Microphone"));
    host_.add_device(fake_device("cable-out", Direction::Input, "CABLE Output (VB-Audio Virtual Cable)"));
    // Shares its name with the device before it; only the id tells them apart, which makes the
    // order of these two calls matter.
    host_.add_device(fake_device("cable-out-2", Direction::Input, "CABLE Output (VB-Audio Virtual Cable)"));
    host_.add_device(fake_device("phones", Direction::Output, "Headphones"));
    host_.add_device(FakeDeviceSpec{"phones-16", Direction::Output, "Headphones 16-bit",
                                    StreamConfig{2, 44100, std::nullopt, SampleFormat::I16}});
    host_.add_device(
        FakeDeviceSpec{"broken", Direction::Output, "Broken", audio::audio_error(ErrorKind::DeviceNotAvailable)});
  }
  // Identifies a found device by the host's event log: asking for its name records an event such
  // as "name mic", and dropping the first five characters leaves "mic". Returns "" when nothing
  // was found and "?" when no event was logged, so the two outcomes stay distinct in a failed
  // expectation.
  std::string found_id(Direction direction, const std::string& name) {
    auto device = find_device_by_name(host_, direction, name);
    EXPECT_TRUE(device);
    if (!device || !*device) return "";
    // Events logged by the lookup itself have to go, or front() would report one of those instead
    // of the name query below.
    host_.clear_events();
    (void)audio::device_name(**device);
    auto events = host_.events();
    return events.empty() ? "?" : events.front().substr(5);  // "name ID"
  }
  FakeHost host_;
};

TEST_F(EngineDevicesTest, FindsTheFirstExactNameInEnumerationOrder) {
  EXPECT_EQ(found_id(Direction::Input, "CABLE Output (VB-Audio Virtual Cable)"), "cable-out");
  EXPECT_EQ(found_id(Direction::Input, "Microphone"), "mic");
  EXPECT_EQ(found_id(Direction::Output, "Headphones"), "phones");
  // Names match byte for byte: case, a prefix or the other direction find nothing.
  EXPECT_EQ(found_id(Direction::Input, "cable output (vb-audio virtual cable)"), "");
  EXPECT_EQ(found_id(Direction::Output, "Headphone"), "");
  EXPECT_EQ(found_id(Direction::Output, "Microphone"), "");
}

TEST_F(EngineDevicesTest, EnumerationFailureIsTheAudioLayersError) {
  // The failure stays set for both calls below. It affects inputs alone, yet the listing as a
  // whole has to fail rather than return just the outputs.
  host_.fail_enumeration(Direction::Input,
                         AudioError{ErrorKind::BackendError, "Failed to enumerate audio endpoints: boom"});
  auto device = find_device_by_name(host_, Direction::Input, "Microphone");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().text(), "Failed to enumerate audio endpoints: boom");
  auto listed = list_device_names(host_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Failed to enumerate audio endpoints: boom");
}

TEST_F(EngineDevicesTest, StreamConfigMustBeFloat) {
  struct Case {
    std::string name;
    Direction direction;
    bool ok;
    EngineStreamConfig config;
    std::string error;
  };
  const Case cases[] = {
      {"Headphones", Direction::Output, true, {2, 48000}, ""},
      {"Headphones 16-bit", Direction::Output, false, {}, "设备默认格式不是 F32：I16"},
      {"Broken",
       Direction::Output,
       false,
       {},
       "The requested audio device is not available. It may have been disconnected."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = find_device_by_name(host_, c.direction, c.name);
    ASSERT_TRUE(device && *device);
    auto config = engine_stream_config(**device, c.direction);
    // Has to be an ASSERT: the branches below read the value or the error, and each exists only in
    // its own state.
    ASSERT_EQ(config.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*config, c.config);
    } else {
      EXPECT_EQ(config.error(), c.error);
    }
  }
}

TEST_F(EngineDevicesTest, ListsReadableNamesAndDefaults) {
  // A default device without a name must be reported as no default, while the call still succeeds.
  host_.set_default(Direction::Input, "mic-unnamed");
  host_.set_default(Direction::Output, "phones");
  auto listed = list_device_names(host_);
  ASSERT_TRUE(listed) << listed.error();
  // The nameless input is left out and the duplicate name is kept twice, in the order the devices
  // were added.
  EXPECT_EQ(listed->inputs, (std::vector<std::string>{"Microphone", "CABLE Output (VB-Audio Virtual Cable)",
                                                      "CABLE Output (VB-Audio Virtual Cable)"}));
  EXPECT_EQ(listed->outputs, (std::vector<std::string>{"Headphones", "Headphones 16-bit", "Broken"}));
  EXPECT_EQ(listed->default_input, std::nullopt);
  EXPECT_EQ(listed->default_output, "Headphones");

  host_.set_default(Direction::Output, std::nullopt);
  EXPECT_EQ(list_device_names(host_)->default_output, std::nullopt);
}

// In the matching rows the render name is the capture name with "Output" replaced by "Input",
// ignoring letter case, and everything before and after that word agrees. The last row shows that
// a capture name without "Output" pairs with nothing.
TEST(CablePlaybackSide, PairsACablesTwoSidesByNameAndNothingElse) {
  struct Case {
    const char* capture;
    const char* render;
    bool pair;
  };
  const Case cases[] = {
      {"CABLE Output (VB-Audio Virtual Cable)", "CABLE Input (VB-Audio Virtual Cable)", true},
      {"CABLE Output (VB-Audio Virtual Cable)", "cable INPUT (vb-audio virtual cable)", true},
      {"Hi-Fi Cable Output (VB-Audio Hi-Fi Cable)", "Hi-Fi Cable Input (VB-Audio Hi-Fi Cable)", true},
      {"澜岑 VB-CABLE Output", "澜岑 VB-CABLE Input", true},
      // Another cable's playback side is no loop.
      {"CABLE Output (VB-Audio Virtual Cable)", "CABLE-A Input (VB-Audio Cable A)", false},
      // Names that agree up to "Input" and no further belong to other devices.
      {"CABLE Output (VB-Audio Virtual Cable)", "CABLE Input (VB-Audio Virtual Cable 2)", false},
      {"CABLE Output (VB-Audio Virtual Cable)", "CABLE Input", false},
      {"CABLE Output", "CABLE Input 16ch", false},
      {"CABLE Output (VB-Audio Virtual Cable)", "Headphones", false},
      {"CABLE Output (VB-Audio Virtual Cable)", "CABLE Output (VB-Audio Virtual Cable)", false},
      {"Microphone", "Input", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.capture) + " / " + c.render);
    EXPECT_EQ(is_playback_side_of(c.capture, c.render), c.pair);
  }
}

}  // namespace
}  // namespace zv
