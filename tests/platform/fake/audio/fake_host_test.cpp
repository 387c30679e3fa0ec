#include "platform/fake/audio/fake_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zv::audio::fake {
namespace {

using ::testing::ElementsAre;

// Sets a flag when destroyed: shows when the host lets a callback go.
struct Witness {
  std::shared_ptr<bool> gone;
  explicit Witness(std::shared_ptr<bool> g) : gone(std::move(g)) {}
  Witness(Witness&& other) noexcept : gone(std::move(other.gone)) {}
  ~Witness() {
    if (gone) *gone = true;
  }
};

FakeHost two_device_host() {
  FakeHost host;
  host.add_device(fake_device("mic", Direction::Input, "Microphone"));
  host.add_device(fake_device("spk", Direction::Output, "Speakers"));
  return host;
}

TEST(FakeHost, EnumeratesByDirectionInOrderOfAdding) {
  FakeHost host;
  host.add_device(fake_device("a", Direction::Output, "A"));
  host.add_device(fake_device("m", Direction::Input, "M"));
  host.add_device(fake_device("b", Direction::Output, "B"));
  auto outputs = host.devices(Direction::Output);
  ASSERT_TRUE(outputs);
  ASSERT_EQ(outputs->size(), 2u);
  EXPECT_EQ(*device_name(*(*outputs)[0]), "A");
  EXPECT_EQ(*device_name(*(*outputs)[1]), "B");
  auto inputs = host.devices(Direction::Input);
  ASSERT_TRUE(inputs);
  ASSERT_EQ(inputs->size(), 1u);
}

TEST(FakeHost, DefaultHandleResolvesAgainAtEveryUse) {
  FakeHost host;
  host.add_device(fake_device("a", Direction::Output, "A"));
  host.add_device(fake_device("b", Direction::Output, "B"));
  EXPECT_EQ(host.default_device(Direction::Output), nullptr);
  host.set_default(Direction::Output, "a");
  auto handle = host.default_device(Direction::Output);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(*device_name(*handle), "A");
  host.set_default(Direction::Output, "b");
  EXPECT_EQ(*device_name(*handle), "B");
  host.set_default(Direction::Output, std::nullopt);
  auto gone = device_name(*handle);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), (AudioError{ErrorKind::DeviceNotAvailable, "Default device not found"}));
  host.set_default(Direction::Output, "a");
  EXPECT_EQ(*device_name(*handle), "A") << "the handle stays usable after a failure";
}

TEST(FakeHost, InjectedFailures) {
  FakeHost host = two_device_host();
  auto unreadable = fake_device("x", Direction::Input, "");
  unreadable.name.reset();
  unreadable.config = zv::Unexpected<AudioError>(AudioError{ErrorKind::DeviceBusy, std::nullopt});
  host.add_device(unreadable);
  auto inputs = host.devices(Direction::Input);
  ASSERT_TRUE(inputs);
  auto name = device_name(*(*inputs)[1]);
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().text(), "Failed to retrieve device name");
  auto config = default_stream_config(*(*inputs)[1], Direction::Input);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().kind, ErrorKind::DeviceBusy);
  EXPECT_FALSE(default_stream_config(*(*inputs)[0], Direction::Output)) << "wrong direction";

  host.fail_enumeration(Direction::Output, AudioError{ErrorKind::BackendError, "Failed to enumerate audio endpoints"});
  auto outputs = host.devices(Direction::Output);
  ASSERT_FALSE(outputs);
  EXPECT_EQ(outputs.error().text(), "Failed to enumerate audio endpoints");
  EXPECT_TRUE(host.devices(Direction::Input)) << "only the output side fails";
}

TEST(FakeHost, StreamLifeIsLoggedAndDropDestroysTheCallbacks) {
  FakeHost host = two_device_host();
  auto outputs = host.devices(Direction::Output);
  ASSERT_TRUE(outputs);
  auto data_gone = std::make_shared<bool>(false);
  auto error_gone = std::make_shared<bool>(false);
  std::vector<AudioError> errors;
  auto stream = (*outputs)[0]->build_output_stream(
      StreamRequest{1, 48000, std::nullopt},
      [w = Witness(data_gone), n = 0.0f](std::span<float> out) mutable {
        for (float& s : out) s = n++;
      },
      [w = Witness(error_gone), &errors](AudioError e) { errors.push_back(std::move(e)); });
  ASSERT_TRUE(stream);
  EXPECT_FALSE(host.pump_render("spk", 3)) << "not started: no callback";
  ASSERT_TRUE((*stream)->start());
  EXPECT_THAT(*host.pump_render("spk", 3), ElementsAre(0.0f, 1.0f, 2.0f));
  EXPECT_THAT(*host.pump_render("spk", 2), ElementsAre(3.0f, 4.0f));
  EXPECT_TRUE(host.report_error("spk", AudioError{ErrorKind::Xrun, std::nullopt}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text(), "A buffer underrun or overrun occurred.");
  EXPECT_EQ(host.live_streams("spk"), 1);
  EXPECT_FALSE(*data_gone);
  stream->reset();
  EXPECT_TRUE(*data_gone);
  EXPECT_TRUE(*error_gone);
  EXPECT_EQ(host.live_streams("spk"), 0);
  EXPECT_FALSE(host.pump_render("spk", 1));
  EXPECT_THAT(host.events(), ElementsAre("enumerate output", "build output spk 1ch @ 48000", "start spk", "drop spk"));
}

TEST(FakeHost, FailedBuildAndStart) {
  FakeHost host = two_device_host();
  auto inputs = host.devices(Direction::Input);
  ASSERT_TRUE(inputs);
  host.fail_build("mic", AudioError{ErrorKind::UnsupportedConfig, std::nullopt});
  auto gone = std::make_shared<bool>(false);
  auto failed = (*inputs)[0]->build_input_stream(
      {}, [w = Witness(gone)](std::span<const float>) {}, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::UnsupportedConfig);
  EXPECT_TRUE(*gone) << "a failed build lets the callback go";

  host.fail_build("mic", std::nullopt);
  host.fail_start("mic", AudioError{ErrorKind::DeviceBusy, "Failed to start audio client: busy"});
  std::vector<float> seen;
  auto stream = (*inputs)[0]->build_input_stream(
      {}, [&](std::span<const float> in) { seen.assign(in.begin(), in.end()); }, nullptr);
  ASSERT_TRUE(stream);
  auto started = (*stream)->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "Failed to start audio client: busy");
  const float samples[] = {0.5f, -0.5f};
  EXPECT_FALSE(host.pump_capture("mic", samples));
  host.fail_start("mic", std::nullopt);
  ASSERT_TRUE((*stream)->start());
  EXPECT_TRUE(host.pump_capture("mic", samples));
  EXPECT_THAT(seen, ElementsAre(0.5f, -0.5f));
}

TEST(FakeHost, RemovedDeviceStopsResolvingButItsStreamStays) {
  FakeHost host = two_device_host();
  auto outputs = host.devices(Direction::Output);
  ASSERT_TRUE(outputs);
  auto stream = (*outputs)[0]->build_output_stream(
      {}, [](std::span<float>) {}, nullptr);
  ASSERT_TRUE(stream);
  host.remove_device("spk");
  EXPECT_EQ(device_name(*(*outputs)[0]).error().kind, ErrorKind::DeviceNotAvailable);
  EXPECT_TRUE(host.devices(Direction::Output)->empty());
  EXPECT_EQ(host.live_streams("spk"), 1);
}

}  // namespace
}  // namespace zv::audio::fake
