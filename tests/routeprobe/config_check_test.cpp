/*
 * Runs check_default_config on fake devices and compares either the accepted channel count or the
 * error text. A table covers format and rate for both directions, and a second test covers errors
 * raised by the audio layer itself. Devices are added to a FakeHost first and then fetched by
 * direction, since the check takes a listed device.
 */
#include "routeprobe/config_check.h"

#include <gtest/gtest.h>

#include "probe_fixture.h"

namespace zv::routeprobe {
namespace {

using namespace zv::routeprobe::testing;
using audio::AudioError;
using audio::ErrorKind;
using audio::SampleFormat;

TEST(CheckDefaultConfig, Table) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    SampleFormat format;
    std::string expected;  // "ok N" or the error's plain text
  };
  // Format is tested before rate: the I16 row at 44100 Hz reports the format. The rate must match
  // exactly, so 48001 fails, while channel counts 1, 2 and 8 all pass.
  const std::vector<Case> cases = {
      {2, 48000, SampleFormat::F32, "ok 2"},
      {8, 48000, SampleFormat::F32, "ok 8"},
      {1, 48000, SampleFormat::F32, "ok 1"},
      {2, 44100, SampleFormat::F32, "Dev \"q\" \\ default sample rate is 44100 Hz, this PoC expects 48000 Hz"},
      {2, 48001, SampleFormat::F32, "Dev \"q\" \\ default sample rate is 48001 Hz, this PoC expects 48000 Hz"},
      {2, 44100, SampleFormat::I16, "Dev \"q\" \\ default format is I16, only F32 is supported in this PoC"},
      {2, 48000, SampleFormat::F64, "Dev \"q\" \\ default format is F64, only F32 is supported in this PoC"},
      {2, 48000, SampleFormat::DsdU32, "Dev \"q\" \\ default format is DsdU32, only F32 is supported in this PoC"},
  };
  for (const bool input : {true, false}) {
    const Direction direction = input ? Direction::Input : Direction::Output;
    for (const auto& c : cases) {
      // A new host for each row keeps its device at index 0 and its event log free of earlier name
      // reads.
      FakeHost host;
      host.add_device(with_config(fake_device("d", direction, "Dev \"q\" \\"), c.channels, c.rate, c.format));
      auto devices = host.devices(direction);
      auto checked = check_default_config(*(*devices)[0], input);
      const std::string got = checked ? "ok " + std::to_string(checked->channels) : plain_text(checked.error());
      EXPECT_EQ(got, c.expected);
      if (checked) {
        EXPECT_EQ(checked->sample_rate, 48000u);
        EXPECT_TRUE(events_with(host, "name ").empty()) << "a passing device is not named";
      }
    }
  }
}

TEST(CheckDefaultConfig, AudioLayerErrorsPassUnchanged) {
  FakeHost host;
  auto broken = fake_device("b", Direction::Output, "B");
  broken.config = zv::Unexpected<AudioError>(AudioError{ErrorKind::DeviceBusy, std::nullopt});
  host.add_device(broken);
  // The 44100 Hz rate is a fault whose message needs the device name. Reading that name fails, and
  // this second error is what the caller gets.
  host.add_device(with_config(unreadable("u", Direction::Output), 2, 44100, SampleFormat::F32));
  auto devices = host.devices(Direction::Output);
  auto busy = check_default_config(*(*devices)[0], false);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), ProbeError(AudioError{ErrorKind::DeviceBusy, std::nullopt}));
  auto nameless = check_default_config(*(*devices)[1], false);
  ASSERT_FALSE(nameless);
  EXPECT_EQ(plain_text(nameless.error()), "Failed to retrieve device name");
}

}  // namespace
}  // namespace zv::routeprobe
