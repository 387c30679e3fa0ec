// The WASAPI backend under wine, whose PulseAudio driver speaks to the private
// server of tools/pulse/start.sh.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "../../audio_host_e2e_cases.h"
#include "platform/windows/wasapi/endpoint_watch.h"
#include "platform/windows/wasapi/wasapi_host.h"
#include "platform/windows/wasapi/wasapi_com.h"

namespace zv::audio {

// Wine's driver takes a while to start its streams and drops out now and then under load.
E2eHost make_e2e_host() { return {wasapi::new_wasapi_host(), std::chrono::milliseconds(30000)}; }

namespace wasapi {
namespace {

using namespace std::chrono_literals;

// Looks each device up under its own direction, checks the default config it reports there, then
// asks for the opposite direction twice: through the device itself and through the host's list.
TEST(WasapiHost, EachSideKeepsItsOwnDataFlowWithTheMixFormat) {
  auto host = new_wasapi_host();
  struct Case {
    Direction direction;
    std::string name;
  };
  // The cable's names are given from the side of the program using it: sound played into "CABLE
  // Input" is recorded from "CABLE Output". The one called Input is therefore an output device
  // here, and the direction can't be read off the name.
  const std::vector<Case> cases = {
      {Direction::Output, "Headphones"},
      {Direction::Output, "CABLE Input (VB-Audio Virtual Cable)"},
      {Direction::Input, "CABLE Output (VB-Audio Virtual Cable)"},
  };
  for (const auto& c : cases) {
    auto device = by_name(*host, c.direction, c.name);
    ASSERT_TRUE(device) << c.name;
    EXPECT_EQ(device->direction(), c.direction);
    EXPECT_EQ(default_stream_config(*device, c.direction), (StreamConfig{2, 48000, std::nullopt, SampleFormat::F32}))
        << c.name;
    const Direction other = c.direction == Direction::Input ? Direction::Output : Direction::Input;
    EXPECT_EQ(default_stream_config(*device, other).error().kind, ErrorKind::UnsupportedConfig)
        << "a device answers only for its own data flow";
    EXPECT_FALSE(by_name(*host, other, c.name)) << c.name << " is listed on the wrong side";
  }
}

// Both directions are expected to give the same name and config, so the name alone doesn't tell
// which default was returned.
TEST(WasapiHost, DefaultHandlesNameWinesOwnEndpoint) {
  auto host = new_wasapi_host();
  for (Direction direction : {Direction::Input, Direction::Output}) {
    auto device = host->default_device(direction);
    ASSERT_TRUE(device);
    // A failed name read becomes "(unreadable)", which fails the comparison with a clear text
    // instead of reading an absent value.
    EXPECT_EQ(device_name(*device).value_or("(unreadable)"), "PulseAudio");
    EXPECT_EQ(default_stream_config(*device, direction), (StreamConfig{2, 48000, std::nullopt, SampleFormat::F32}));
  }
}

// Each callback owns a Witness tied to a shared flag, and both flags must be set once the refused
// build has returned. What a callback captures can then be relied on to be gone when the caller
// sees the error.
TEST(WasapiStreams, RefusedBuildsDestroyTheCallbacksBeforeReturning) {
  auto host = new_wasapi_host();
  auto sink = by_name(*host, Direction::Output, "Headphones");
  auto source = by_name(*host, Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  ASSERT_TRUE(sink && source);
  struct Case {
    const char* what;
    // Borrowed from `sink` or `source`, which are declared before the table and so outlive it.
    Device* device;
    Direction direction;
    StreamRequest request;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"no channels", sink.get(), Direction::Output, {0, 48000, std::nullopt}, ErrorKind::UnsupportedConfig},
      {"an input on an output", sink.get(), Direction::Input, {2, 48000, std::nullopt}, ErrorKind::UnsupportedConfig},
      {"an output on an input",
       source.get(),
       Direction::Output,
       {2, 48000, std::nullopt},
       ErrorKind::UnsupportedConfig},
  };
  for (const auto& c : cases) {
    // Fresh flags for each case, so one set by an earlier refusal can't satisfy this one. They are
    // shared because the test reads them after the callbacks are gone.
    auto data_gone = std::make_shared<std::atomic<bool>>(false);
    auto error_gone = std::make_shared<std::atomic<bool>>(false);
    ErrorCallback on_error = [w = Witness(error_gone)](AudioError) {};
    // Both branches overwrite this. No case expects Other, so the starting value could not pass
    // for a real refusal.
    zv::Expected<std::unique_ptr<Stream>, AudioError> built = audio_error(ErrorKind::Other);
    if (c.direction == Direction::Output) {
      built = c.device->build_output_stream(
          c.request, [w = Witness(data_gone)](std::span<float>) {}, std::move(on_error));
    } else {
      built = c.device->build_input_stream(
          c.request, [w = Witness(data_gone)](std::span<const float>) {}, std::move(on_error));
    }
    ASSERT_FALSE(built) << c.what;
    EXPECT_EQ(built.error().kind, c.kind) << c.what << ": " << built.error().text();
    // Read at once, without waiting: callbacks destroyed later, on another thread for instance,
    // would fail here.
    EXPECT_TRUE(*data_gone) << c.what;
    EXPECT_TRUE(*error_gone) << c.what;
  }
}

// Wine sends no endpoint reports, so the watch is handed them here as the system
// would send them; wine's "PulseAudio" stays the default of both directions.
TEST(EndpointWatch, TellsALossOnlyWhenNoDefaultOfItsDirectionIsLeft) {
  // Declared first so that it is destroyed last, after the enumerator and the watches have
  // released their COM references.
  ComScope com;
  struct Case {
    const char* what;
    std::function<void(EndpointWatch&)> report;
    bool lost;
  };
  // Only a null default for eRender and eConsole together counts as a loss. That case expects true
  // although wine's enumerator still has a default, so the report itself must decide it; for a
  // removed or unplugged endpoint the remaining default makes the answer false.
  const std::vector<Case> cases = {
      {"a removed endpoint while a default is left", [](EndpointWatch& w) { w.OnDeviceRemoved(L"{gone}"); }, false},
      {"an unplugged endpoint while a default is left",
       [](EndpointWatch& w) { w.OnDeviceStateChanged(L"{gone}", DEVICE_STATE_UNPLUGGED); }, false},
      {"an endpoint that became active",
       [](EndpointWatch& w) { w.OnDeviceStateChanged(L"{new}", DEVICE_STATE_ACTIVE); }, false},
      {"no console default of its direction left",
       [](EndpointWatch& w) { w.OnDefaultDeviceChanged(eRender, eConsole, nullptr); }, true},
      {"no default of the other direction left",
       [](EndpointWatch& w) { w.OnDefaultDeviceChanged(eCapture, eConsole, nullptr); }, false},
      {"no default of another role left",
       [](EndpointWatch& w) { w.OnDefaultDeviceChanged(eRender, eCommunications, nullptr); }, false},
      {"a new console default", [](EndpointWatch& w) { w.OnDefaultDeviceChanged(eRender, eConsole, L"{other}"); },
       false},
  };
  auto enumerator = device_enumerator();
  ASSERT_TRUE(enumerator) << enumerator.error().text();
  for (const auto& c : cases) {
    // Auto-reset and initially unsignalled, one per case, so a signal seen below can only come
    // from this case's report.
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(wake, nullptr);
    ComPtr<EndpointWatch> watch;
    // Attach takes over the new object's reference without adding one, which leaves `watch` as the
    // owner that Reset lets go.
    watch.Attach(new EndpointWatch(eRender, enumerator->Get(), wake));
    c.report(*watch.Get());
    // What the stream's thread does once woken: it looks with wine's own enumerator.
    const bool woken = WaitForSingleObject(wake, 0) == WAIT_OBJECT_0;
    // take_loss runs only if the report signalled the event. A false case passes either way: the
    // watch stayed silent, or it woke the thread and the look found no loss.
    EXPECT_EQ(woken && watch->take_loss(), c.lost) << c.what;
    // The watch was given `wake`, so it is let go before the handle is closed.
    watch.Reset();
    CloseHandle(wake);
  }
}

}  // namespace
}  // namespace wasapi
}  // namespace zv::audio
