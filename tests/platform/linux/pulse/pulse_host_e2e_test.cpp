// The PulseAudio backend against the private server of tools/pulse/start.sh
// (started with --probe-sinks).

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "../linux_stream_cases.h"
#include "e2e_support.h"
#include "platform/linux/audio_host/linux_audio_host.h"
#include "platform/linux/pulse/pulse_host.h"
#include "platform/linux/pulse/pulse_stream.h"

namespace zv::audio {

E2eHost make_e2e_host() { return {pulse::new_pulse_host("zorvelin-test")}; }

LinuxE2eServer linux_e2e_server() {
  return {
      "PULSE_SERVER",
      "unix:/nonexistent/zorvelin/native",
      "Failed to connect to the sound server: Connection refused",
      "Failed to connect stream: No such entity",
      // 16-bit where the server keeps it so (PulseAudio); PipeWire presents it as float.
      e2e::server_sink_format("probe_s16") == "s16le" ? SampleFormat::I16 : SampleFormat::F32,
      // The server answers a change before pactl returns.
      std::chrono::milliseconds(0),
  };
}

namespace pulse {
namespace {

using namespace std::chrono_literals;

TEST(PulseHost, TheAdapterChosenIsTheServers) {
  // The server as it names itself to pactl: PipeWire's PulseAudio service says so.
  const auto info = e2e::pactl({"info"});
  ASSERT_TRUE(info);
  const bool pipewire = info->find("on PipeWire") != std::string::npos;
  EXPECT_EQ(detect_linux_audio_server("zorvelin-test"),
            pipewire ? LinuxAudioServer::PipeWire : LinuxAudioServer::PulseAudio);
}

// What the render stream reports waiting in the server, once it plays: about what it
// asked for, the adapter's own target when the request leaves the size to it. (PipeWire
// keeps at least 16 ms queued whatever is asked, within the margins below.)
TEST(PulseStreams, RenderStreamReportsWhatWaitsInTheServer) {
  const double target_ms = kRenderFloorMicroseconds / 1000.0;
  struct Case {
    std::optional<std::uint32_t> frames;
    double asked_ms;
  };
  auto host = new_pulse_host("zorvelin-test");
  auto sink = by_name(*host, Direction::Output, "Headphones");
  ASSERT_TRUE(sink);
  for (const Case& c : {Case{std::nullopt, target_ms}, Case{2400, 50.0}, Case{4800, 100.0}}) {
    SCOPED_TRACE(c.asked_ms);
    std::atomic<int> calls{0};
    auto stream = silent_render_stream(*sink, StreamRequest{2, 48000, c.frames}, calls);
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE((*stream)->start());
    std::optional<std::uint64_t> reported;
    // Once the stream has played a while its queue is at its target, give or take a
    // request's worth, and the device's own share comes on top.
    const bool seen = eventually(
        [&] {
          reported = (*stream)->latency_microseconds();
          return calls > 3 && reported && *reported >= c.asked_ms * 1000.0 * 0.6;
        },
        5000ms);
    EXPECT_TRUE(seen) << "reported " << (reported ? std::to_string(*reported) + " us" : "nothing");
    // The adapter's own target may have grown after an underrun of a stalled machine.
    const double in_force_ms = c.frames ? c.asked_ms : (*stream)->render_target_microseconds().value_or(0) / 1000.0;
    if (reported) {
      EXPECT_LT(double(*reported), (std::max(c.asked_ms, in_force_ms) + 30.0) * 1000.0);
    }
  }
}

// A render callback held up for longer than the queue lasts (a loaded machine) empties
// the server's queue: the target grows a step, and only a render stream whose size was
// left to the adapter adapts.
TEST(PulseStreams, RenderTargetStartsAtTheFloorAndGrowsAfterAnUnderrun) {
  auto host = new_pulse_host("zorvelin-test");
  auto sink = by_name(*host, Direction::Output, "Headphones");
  ASSERT_TRUE(sink);
  std::atomic<int> calls{0}, xruns{0};
  std::atomic<bool> stall{false};
  auto stream = sink->build_output_stream(
      StreamRequest{2, 48000, std::nullopt},
      [&](std::span<float> out) {
        std::fill(out.begin(), out.end(), 0.0f);
        ++calls;
        if (stall.exchange(false)) std::this_thread::sleep_for(80ms);
      },
      [&](AudioError e) {
        if (e.kind == ErrorKind::Xrun) ++xruns;
      });
  ASSERT_TRUE(stream) << stream.error().text();
  EXPECT_EQ((*stream)->render_target_microseconds(), kRenderFloorMicroseconds);
  ASSERT_TRUE((*stream)->start());
  ASSERT_TRUE(eventually([&] { return calls > 10; }, 5000ms));
  EXPECT_EQ((*stream)->render_target_microseconds(), kRenderFloorMicroseconds) << "no underrun yet";
  stall = true;
  ASSERT_TRUE(eventually([&] { return xruns > 0; }, 5000ms));
  EXPECT_TRUE(eventually(
      [&] { return (*stream)->render_target_microseconds() == kRenderFloorMicroseconds + kRenderStepMicroseconds; },
      3000ms));

  auto fixed = sink->build_output_stream(
      StreamRequest{2, 48000, 960}, [](std::span<float> out) { std::fill(out.begin(), out.end(), 0.0f); }, nullptr);
  ASSERT_TRUE(fixed);
  EXPECT_EQ((*fixed)->render_target_microseconds(), std::nullopt);
  auto source = by_name(*host, Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  ASSERT_TRUE(source);
  auto capture = source->build_input_stream(
      StreamRequest{2, 48000, std::nullopt}, [](std::span<const float>) {}, nullptr);
  ASSERT_TRUE(capture);
  EXPECT_EQ((*capture)->render_target_microseconds(), std::nullopt);
}

// A render stream built after a capture stream on one host, both at the adapter's own
// sizes and one rate, is served by the capture's thread: it is written in the wake-ups
// that bring captured audio, and keeps its queue at its target. Streams that cannot pair
// run on threads of their own.
struct Pair {
  std::atomic<int> captured{0}, rendered{0}, render_xruns{0};
  std::atomic<pid_t> capture_thread{0}, render_thread{0};
  std::atomic<bool> stall{false};  // the next render call held up longer than the queue lasts
  std::mutex lock;
  std::vector<AudioError> capture_errors, render_errors;  // beside underruns
  std::unique_ptr<Stream> capture, render;
};

// PipeWire's PulseAudio service pairs no streams (pulse_stream.h).
bool on_pipewire() {
  const auto info = e2e::pactl({"info"});
  return info && info->find("on PipeWire") != std::string::npos;
}

zv::Expected<void, AudioError> open_pair(Pair& pair, Device& source, Device& sink, const StreamRequest& capture,
                                         const StreamRequest& render) {
  // An underrun of a busy machine is no loss.
  auto errors_into = [&pair](std::vector<AudioError>& into) {
    return [&pair, &into](AudioError e) {
      if (e.kind == ErrorKind::Xrun) {
        if (&into == &pair.render_errors) ++pair.render_xruns;
        return;
      }
      std::scoped_lock guard(pair.lock);
      into.push_back(std::move(e));
    };
  };
  auto built_capture = source.build_input_stream(
      capture,
      [&pair](std::span<const float>) {
        pair.capture_thread = gettid();
        ++pair.captured;
      },
      errors_into(pair.capture_errors));
  if (!built_capture) return zv::Unexpected<AudioError>(built_capture.error());
  pair.capture = std::move(*built_capture);
  auto built_render = sink.build_output_stream(
      render,
      [&pair](std::span<float> out) {
        std::fill(out.begin(), out.end(), 0.0f);
        pair.render_thread = gettid();
        ++pair.rendered;
        if (pair.stall.exchange(false)) std::this_thread::sleep_for(80ms);
      },
      errors_into(pair.render_errors));
  if (!built_render) return zv::Unexpected<AudioError>(built_render.error());
  pair.render = std::move(*built_render);
  if (auto started = pair.capture->start(); !started) return started;
  return pair.render->start();
}

TEST(PulseStreams, ARenderStreamBuiltAfterACaptureStreamIsWrittenInTheCapturesWakeUps) {
  struct Case {
    const char* what;
    StreamRequest capture, render;
    bool paired;
  };
  const Case cases[] = {
      {"48 kHz, the adapter's sizes", {2, 48000, std::nullopt}, {2, 48000, std::nullopt}, true},
      {"44.1 kHz on 48 kHz devices", {2, 44100, std::nullopt}, {2, 44100, std::nullopt}, true},
      {"mono capture, stereo render", {1, 48000, std::nullopt}, {2, 48000, std::nullopt}, true},
      {"rates apart", {2, 48000, std::nullopt}, {2, 44100, std::nullopt}, false},
      {"capture fragments of 20 ms asked for", {2, 48000, 960}, {2, 48000, std::nullopt}, false},
      {"render size asked for", {2, 48000, std::nullopt}, {2, 48000, 480}, false},
  };
  auto host = new_pulse_host("zorvelin-test");
  auto source = by_name(*host, Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  auto sink = by_name(*host, Direction::Output, "Headphones");
  ASSERT_TRUE(source && sink);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair;
    auto opened = open_pair(pair, *source, *sink, c.capture, c.render);
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE(eventually([&] { return pair.rendered > 100 && pair.captured > 100; }, 10000ms));
    const bool paired = c.paired && !on_pipewire();
    EXPECT_EQ(pair.capture_thread == pair.render_thread, paired);
    if (paired) {
      // About one top-up per captured fragment; a busy machine may bring two fragments in
      // one wake-up. The server's own requests alone would come once in eight fragments.
      const int captured = pair.captured, rendered = pair.rendered;
      ASSERT_TRUE(eventually([&] { return pair.captured > captured + 100; }, 10000ms));
      EXPECT_GE((pair.rendered - rendered) * 3, pair.captured - captured)
          << pair.rendered - rendered << " render calls in " << pair.captured - captured << " capture calls";
      std::optional<std::uint64_t> queued;
      const double target_us = pair.render->render_target_microseconds().value_or(0);
      EXPECT_TRUE(eventually(
          [&] {
            queued = pair.render->latency_microseconds();
            return queued && *queued >= target_us * 0.3 && *queued < target_us + 30000.0;
          },
          5000ms))
          << "queued " << (queued ? std::to_string(*queued) + " us" : "unknown") << ", target " << target_us;
    }
    std::scoped_lock guard(pair.lock);
    EXPECT_TRUE(pair.capture_errors.empty()) << pair.capture_errors.front().text();
    EXPECT_TRUE(pair.render_errors.empty()) << pair.render_errors.front().text();
  }
}

// Whatever ends the capture stream first, the render stream it fed plays on at its own
// requests, with no more queued than before, until it is dropped itself.
TEST(PulseStreams, ARenderStreamPlaysOnWhenTheCaptureStreamItFollowedEnds) {
  enum class End { Dropped, DeviceRemoved };
  for (const End end : {End::Dropped, End::DeviceRemoved}) {
    SCOPED_TRACE(end == End::Dropped ? "capture dropped" : "capture's device removed");
    std::optional<std::string> module;
    if (end == End::DeviceRemoved) {
      module = e2e::pactl({"load-module", "module-remap-source", "source_name=gone_soon_in", "master=speakers.monitor",
                           "source_properties=device.description=GoneSoonIn"});
      ASSERT_TRUE(module);
    }
    auto host = new_pulse_host("zorvelin-test");
    std::unique_ptr<Device> source;
    ASSERT_TRUE(eventually(
        [&] {
          return (source = by_name(*host, Direction::Input,
                                   module ? "GoneSoonIn" : "CABLE Output (VB-Audio Virtual Cable)")) != nullptr;
        },
        3000ms));
    auto sink = by_name(*host, Direction::Output, "Headphones");
    ASSERT_TRUE(sink);
    Pair pair;
    auto opened = open_pair(pair, *source, *sink, {2, 48000, std::nullopt}, {2, 48000, std::nullopt});
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE(eventually([&] { return pair.rendered > 50 && pair.captured > 50; }, 10000ms));
    EXPECT_EQ(pair.capture_thread == pair.render_thread, !on_pipewire());
    if (end == End::Dropped) {
      pair.capture.reset();
    } else {
      ASSERT_TRUE(e2e::pactl({"unload-module", module->substr(0, module->find('\n'))}));
      ASSERT_TRUE(eventually(
          [&] {
            std::scoped_lock guard(pair.lock);
            return !pair.capture_errors.empty();
          },
          3000ms));
    }
    const int captured = pair.captured, rendered = pair.rendered;
    // Half a second of playing at the render stream's own requests.
    EXPECT_TRUE(eventually([&] { return pair.rendered > rendered + 50; }, 10000ms))
        << pair.rendered - rendered << " render calls since";
    EXPECT_LE(pair.captured - captured, 1);
    std::optional<std::uint64_t> queued;
    const double target_us = pair.render->render_target_microseconds().value_or(0);
    EXPECT_TRUE(eventually(
        [&] {
          queued = pair.render->latency_microseconds();
          return queued && *queued < target_us + 30000.0;
        },
        5000ms))
        << "queued " << (queued ? std::to_string(*queued) + " us" : "unknown") << ", target " << target_us;
    pair.render.reset();
    std::scoped_lock guard(pair.lock);
    if (end == End::DeviceRemoved) {
      ASSERT_EQ(pair.capture_errors.size(), 1u) << "one loss, reported once";
      EXPECT_EQ(pair.capture_errors.front(), (AudioError{ErrorKind::DeviceNotAvailable, std::nullopt}));
    }
    EXPECT_TRUE(pair.render_errors.empty()) << pair.render_errors.front().text();
  }
}

// A following render stream adapts its target as one on its own requests does: a step
// more after an underrun, and its queue tops up to the new target. The stall that made
// the underrun held the capture's wake-ups up as well; the fragments it brings after are
// no reason to refill a queue that the server, waiting for more, has not played.
TEST(PulseStreams, AFollowingRenderStreamsTargetGrowsAfterAnUnderrun) {
  auto host = new_pulse_host("zorvelin-test");
  auto source = by_name(*host, Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  auto sink = by_name(*host, Direction::Output, "Headphones");
  ASSERT_TRUE(source && sink);
  Pair pair;
  auto opened = open_pair(pair, *source, *sink, {2, 48000, std::nullopt}, {2, 48000, std::nullopt});
  ASSERT_TRUE(opened) << opened.error().text();
  ASSERT_TRUE(eventually([&] { return pair.rendered > 50; }, 10000ms));
  EXPECT_EQ(pair.capture_thread == pair.render_thread, !on_pipewire());
  const std::uint32_t base = pair.render->render_target_microseconds().value_or(0);
  ASSERT_GE(base, kRenderFloorMicroseconds);
  ASSERT_LT(base, kRenderCeilingMicroseconds);
  // Fresh timing reports before it, as the engine's status asks for them.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pair.render->latency_microseconds());
    std::this_thread::sleep_for(20ms);
  }
  const int seen = pair.render_xruns;
  pair.stall = true;
  ASSERT_TRUE(eventually([&] { return pair.render_xruns > seen; }, 5000ms));
  const std::uint32_t grown = base + kRenderStepMicroseconds;
  EXPECT_TRUE(eventually([&] { return pair.render->render_target_microseconds() >= grown; }, 3000ms));
  // What the server holds over the next 20 reports, one as often as the fresh ones
  // before: up to the new target, and not the stall's worth of captured fragments on top.
  std::uint64_t most = 0;
  for (int i = 0; i < 20; ++i) {
    if (const auto queued = pair.render->latency_microseconds()) most = std::max(most, *queued);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(double(most), grown * 0.75);
  EXPECT_LT(double(most), grown + 30000.0);
}

}  // namespace
}  // namespace pulse
}  // namespace zv::audio
