// The WASAPI backend under wine, whose PulseAudio driver speaks to the private
// server of tools/pulse/start.sh.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "../../audio_host_support.h"
#include "platform/windows/wasapi/endpoint_watch.h"
#include "platform/windows/wasapi/wasapi_host.h"
#include "platform/windows/wasapi/wasapi_com.h"

namespace zv::audio::wasapi {
namespace {

using namespace std::chrono_literals;

TEST(WasapiHost, EachSideKeepsItsOwnDataFlowWithTheMixFormat) {
  auto host = new_wasapi_host();
  struct Case {
    Direction direction;
    std::string name;
  };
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

TEST(WasapiHost, DefaultHandlesNameWinesOwnEndpoint) {
  auto host = new_wasapi_host();
  for (Direction direction : {Direction::Input, Direction::Output}) {
    auto device = host->default_device(direction);
    ASSERT_TRUE(device);
    EXPECT_EQ(device_name(*device).value_or("(unreadable)"), "PulseAudio");
    EXPECT_EQ(default_stream_config(*device, direction), (StreamConfig{2, 48000, std::nullopt, SampleFormat::F32}));
  }
}

// Plays a constant (L, R) into the cable and captures the cable's other side.
TEST(WasapiStreams, LoopThroughTheCableKeepsFramesWholeAndStartsOnlyWhenStarted) {
  auto host = new_wasapi_host();
  auto sink = by_name(*host, Direction::Output, "CABLE Input (VB-Audio Virtual Cable)");
  auto source = by_name(*host, Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  ASSERT_TRUE(sink && source);

  std::atomic<int> render_calls{0};
  std::atomic<int> capture_calls{0};
  std::atomic<bool> render_on_caller{false}, capture_on_caller{false};
  const auto caller = std::this_thread::get_id();
  std::mutex lock;
  std::vector<float> captured;
  auto render_gone = std::make_shared<std::atomic<bool>>(false);
  auto capture_gone = std::make_shared<std::atomic<bool>>(false);
  auto render = sink->build_output_stream(
      StreamRequest{2, 48000, std::nullopt},
      [&, w = Witness(render_gone)](std::span<float> out) {
        ++render_calls;
        if (std::this_thread::get_id() == caller) render_on_caller = true;
        for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
          out[i] = 0.25f;
          out[i + 1] = -0.5f;
        }
      },
      nullptr);
  ASSERT_TRUE(render) << render.error().text();
  auto capture = source->build_input_stream(
      StreamRequest{2, 48000, std::nullopt},
      [&, w = Witness(capture_gone)](std::span<const float> in) {
        ++capture_calls;
        if (std::this_thread::get_id() == caller) capture_on_caller = true;
        EXPECT_EQ(in.size() % 2, 0u) << "whole frames only";
        std::scoped_lock guard(lock);
        if (captured.size() < 96000) captured.insert(captured.end(), in.begin(), in.end());
      },
      nullptr);
  ASSERT_TRUE(capture) << capture.error().text();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(render_calls, 0) << "no data callback before the start";
  EXPECT_EQ(capture_calls, 0);

  ASSERT_TRUE((*capture)->start());
  ASSERT_TRUE((*render)->start());
  std::size_t signal_frames = 0;
  // Wine's dropouts leave holes of silence in the capture; the frames that came
  // through are whole and unchanged.
  EXPECT_TRUE(eventually(
      [&] {
        std::scoped_lock guard(lock);
        return captured.size() >= 96000;
      },
      30000ms));
  render->reset();
  capture->reset();
  EXPECT_TRUE(*render_gone) << "the drop destroys the callbacks";
  EXPECT_TRUE(*capture_gone);
  EXPECT_FALSE(render_on_caller) << "the callbacks run on the streams' own threads";
  EXPECT_FALSE(capture_on_caller);
  const int calls_after_drop = capture_calls;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(capture_calls, calls_after_drop);

  for (std::size_t i = 0; i + 1 < captured.size(); i += 2) {
    if (captured[i] == 0.0f && captured[i + 1] == 0.0f) continue;
    ++signal_frames;
    ASSERT_EQ(captured[i], 0.25f) << "frame " << i / 2;
    ASSERT_EQ(captured[i + 1], -0.5f) << "frame " << i / 2;
  }
  EXPECT_GT(signal_frames, 24000u);
}

TEST(WasapiStreams, RefusedBuildsDestroyTheCallbacksBeforeReturning) {
  auto host = new_wasapi_host();
  auto sink = by_name(*host, Direction::Output, "Headphones");
  auto source = by_name(*host, Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  ASSERT_TRUE(sink && source);
  struct Case {
    const char* what;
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
    auto data_gone = std::make_shared<std::atomic<bool>>(false);
    auto error_gone = std::make_shared<std::atomic<bool>>(false);
    ErrorCallback on_error = [w = Witness(error_gone)](AudioError) {};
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
    EXPECT_TRUE(*data_gone) << c.what;
    EXPECT_TRUE(*error_gone) << c.what;
  }
}

// Wine sends no endpoint reports, so the watch is handed them here as the system
// would send them; wine's "PulseAudio" stays the default of both directions.
TEST(EndpointWatch, TellsALossOnlyWhenNoDefaultOfItsDirectionIsLeft) {
  ComScope com;
  struct Case {
    const char* what;
    std::function<void(EndpointWatch&)> report;
    bool lost;
  };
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
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(wake, nullptr);
    ComPtr<EndpointWatch> watch;
    watch.Attach(new EndpointWatch(eRender, enumerator->Get(), wake));
    c.report(*watch.Get());
    // What the stream's thread does once woken: it looks with wine's own enumerator.
    const bool woken = WaitForSingleObject(wake, 0) == WAIT_OBJECT_0;
    EXPECT_EQ(woken && watch->take_loss(), c.lost) << c.what;
    watch.Reset();
    CloseHandle(wake);
  }
}

}  // namespace
}  // namespace zv::audio::wasapi
