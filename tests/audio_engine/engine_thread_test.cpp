/*
 * Runs the engine thread's main function on a real thread against a fake audio host and loopback
 * stream parts, so that start, audio flow, failure and tear-down can be checked without a sound
 * server. The fixture keeps the stop sender and waits on the ready receiver; the thread owns the
 * opposite ends, so a dropped end is a signal as much as a message is. A test starts the thread,
 * reads its report, ends it and joins it before it looks at the log, the events or the live
 * streams. The log's steps show how far a start got.
 */
#include "audio_engine/engine_thread.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "audio_engine/engine_stats.h"
#include "engine_test_parts.h"
#include "engine_test_paths.h"
#include "platform/fake/audio/fake_host.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::AudioError;
using audio::Direction;
using audio::ErrorKind;
using audio::SampleFormat;
using audio::StreamConfig;
using audio::fake::fake_device;
using audio::fake::FakeDeviceSpec;
using audio::fake::FakeHost;

const std::string kCable = "CABLE Output (VB-Audio Virtual Cable)";
const std::string kPhones = "Headphones";

// Strips the four characters of "[7] ", the id that start() gives the log, and checks each line
// for it. A file that does not exist gives an empty list.
std::vector<std::string> log_steps(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> steps;
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(line.rfind("[7] ", 0), 0u) << line;
    steps.push_back(line.substr(4));
  }
  return steps;
}

// The order is part of the check: a failed start must leave an exact prefix of this list.
const std::vector<std::string> kThreadSteps = {
    "thread start",        "capture device found", "configs ready",  "input stream ready",
    "output stream ready", "input playing",        "output playing", "ready sent"};

// n may be at most the list's eight steps. first_steps(2) gives "thread start" and "capture device
// found".
std::vector<std::string> first_steps(std::size_t n) {
  return {kThreadSteps.begin(), kThreadSteps.begin() + static_cast<std::ptrdiff_t>(n)};
}

class EngineThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_file_ = testing::unique_temp_path("zv-engine-thread");
    fs::remove(log_file_);
    // The first argument is the id that the pump, fail and live_streams calls use; the last is the
    // name by which the engine looks a device up.
    host_.add_device(fake_device("mic", Direction::Input, "Microphone"));
    host_.add_device(fake_device("cable", Direction::Input, kCable));
    host_.add_device(fake_device("speakers", Direction::Output, "Speakers"));
    host_.add_device(fake_device("phones", Direction::Output, kPhones));
  }
  // Also called between the cases of the failure test, so it must work when no thread was started
  // or it is already joined.
  void TearDown() override {
    // Dropping the sender ends an engine that is still running; joining first would wait for it
    // forever.
    stop_.reset();
    if (thread_.joinable()) thread_.join();
    fs::remove(log_file_);
  }

  // Starts the engine thread and waits for its report.
  ReceiveOutcome start(const std::string& capture, const std::string& render, std::optional<ReadyReport>& report) {
    auto [ready_sender, ready_receiver] = make_channel<ReadyReport>();
    auto [stop_sender, stop_receiver] = make_channel<StopMessage>();
    stats_ = std::make_shared<EngineStats>();
    stop_.emplace(std::move(stop_sender));
    // The ready sender goes to the thread whole, with no copy kept here: a thread that ends
    // without a report then shows as disconnected instead of running into the timeout.
    EngineThreadStart start{
        capture, render, nullptr, stats_, nullptr, std::move(ready_sender), std::move(stop_receiver)};
    // The lambda is mutable because the start data, which holds channel ends, is moved out of its
    // capture.
    thread_ = std::thread([this, start = std::move(start)]() mutable {
      engine_thread_main(host_, parts_, EngineLog(log_file_, 7), diagnostics_, std::move(start));
    });
    return ready_receiver.receive_for(10s, report);
  }
  // Starts with a setup that must fail and returns the reported text, or an empty string when the
  // report is not a text.
  std::string failure(const std::string& capture, const std::string& render) {
    std::optional<ReadyReport> report;
    EXPECT_EQ(start(capture, render, report), ReceiveOutcome::message);
    // No stop is sent and the sender is still held, so this join returns only if a failed start
    // ends the thread by itself.
    thread_.join();
    EXPECT_TRUE(report && std::holds_alternative<std::string>(*report));
    return report && std::holds_alternative<std::string>(*report) ? std::get<std::string>(*report) : "";
  }

  // The thread works on these members through the fixture, so it must be joined before they are
  // destroyed.
  FakeHost host_;
  testing::LoopbackParts parts_;
  std::ostringstream diagnostics_;
  fs::path log_file_;
  std::shared_ptr<EngineStats> stats_;
  // Optional so that a test can destroy the sender and not just send through it.
  std::optional<ChannelSender<StopMessage>> stop_;
  std::thread thread_;
};

TEST_F(EngineThreadTest, ReportsReadyThenCarriesAudioUntilStopped) {
  std::optional<ReadyReport> report;
  ASSERT_EQ(start(kCable, kPhones, report), ReceiveOutcome::message);
  ASSERT_TRUE(std::holds_alternative<EngineReady>(*report));
  const auto& ready = std::get<EngineReady>(*report);
  EXPECT_EQ(ready.capture_device, kCable);
  EXPECT_EQ(ready.render_device, kPhones);
  EXPECT_EQ(ready.sample_rate, 48000u);
  EXPECT_EQ(ready.channels, 2u);

  const std::vector<float> captured = {0.25f, -0.5f, 0.125f, -0.0625f};
  ASSERT_TRUE(host_.pump_capture("cable", captured));
  // Six samples are three stereo frames, one more than was captured: the third finds the ring
  // empty and comes out as silence.
  auto rendered = host_.pump_render("phones", 6);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(*rendered, (std::vector<float>{0.25f, -0.5f, 0.125f, -0.0625f, 0.0f, 0.0f}));
  EXPECT_EQ(parts_.analyzers_spawned.load(), 1);
  // 40 ms of stereo at 48 kHz: the drift control works against 1920 frames.
  EXPECT_EQ(parts_.render_ring_capacity.load(), 3840u);

  // Forgets the events of the start, so the search below sees what the tear-down did.
  host_.clear_events();
  ASSERT_TRUE(stop_->send({}));
  thread_.join();
  // The log of a start ends with "ready sent": the tear-down writes nothing.
  EXPECT_EQ(log_steps(log_file_), kThreadSteps);
  const auto events = host_.events();
  const auto drop_capture = std::find(events.begin(), events.end(), "drop cable");
  const auto drop_render = std::find(events.begin(), events.end(), "drop phones");
  ASSERT_NE(drop_capture, events.end());
  ASSERT_NE(drop_render, events.end());
  // Capture must go before render; both iterators point into the same list, so the earlier event
  // compares less.
  EXPECT_LT(drop_capture, drop_render);
  EXPECT_EQ(parts_.analyzers_running.load(), 0);
  EXPECT_EQ(host_.live_streams("cable") + host_.live_streams("phones"), 0);
}

TEST_F(EngineThreadTest, RepairedCaptureSamplesAreLoggedOnceTheEngineStops) {
  std::optional<ReadyReport> report;
  ASSERT_EQ(start(kCable, kPhones, report), ReceiveOutcome::message);
  ASSERT_TRUE(std::holds_alternative<EngineReady>(*report));
  // What the capture callback counts for samples that were no sound.
  stats_->repairedSamples.fetch_add(3);
  ASSERT_TRUE(stop_->send({}));
  thread_.join();
  std::vector<std::string> expected = kThreadSteps;
  expected.push_back("captured samples repaired: 3");
  EXPECT_EQ(log_steps(log_file_), expected);
}

TEST_F(EngineThreadTest, LosingEveryStopSenderEndsTheEngineLikeAStop) {
  std::optional<ReadyReport> report;
  ASSERT_EQ(start(kCable, kPhones, report), ReceiveOutcome::message);
  // This was the one sender of the channel, so the engine's wait ends by disconnection and not by
  // a message.
  stop_.reset();
  thread_.join();
  EXPECT_EQ(host_.live_streams("cable") + host_.live_streams("phones"), 0);
}

TEST_F(EngineThreadTest, FailuresReportOneTextAndLeaveNothingBehind) {
  // An empty arrange leaves the host as it is; steps is how many entries of kThreadSteps the log
  // must hold.
  struct Case {
    const char* label;
    std::function<void(FakeHost&)> arrange;
    std::string capture;
    std::string render;
    std::string text;
    std::size_t steps;
  };
  const AudioError gone{ErrorKind::DeviceNotAvailable, "device gone"};
  // The cases follow the order of the start. A missing render device leaves one step, not two, so
  // "capture device found" is logged after both lookups; "both missing" shows that capture is
  // looked up first.
  const std::vector<Case> cases = {
      {"capture name differs in case",
       {},
       "cable output (vb-audio virtual cable)",
       kPhones,
       "找不到捕获设备：cable output (vb-audio virtual cable)",
       1},
      {"both missing", {}, "No Cable", "No Phones", "找不到捕获设备：No Cable", 1},
      {"render missing", {}, kCable, "Microphone", "找不到输出设备：Microphone", 1},
      {"capture enumeration",
       [](FakeHost& h) {
         h.fail_enumeration(Direction::Input,
                            AudioError{ErrorKind::BackendError, "Failed to enumerate audio endpoints: x"});
       },
       kCable, kPhones, "Failed to enumerate audio endpoints: x", 1},
      {"render enumeration",
       [](FakeHost& h) {
         // An error without a text of its own is reported with the standard sentence of its kind.
         h.fail_enumeration(Direction::Output, AudioError{ErrorKind::HostUnavailable, std::nullopt});
       },
       kCable, kPhones,
       "The requested audio host is not available. The subsystem or daemon may not be installed or running.", 1},
      {"render is 16-bit",
       [](FakeHost& h) {
         // Devices added here stay for the later cases, hence names that no other case uses.
         h.add_device(FakeDeviceSpec{"i16", Direction::Output, "Phones 16",
                                     StreamConfig{2, 48000, std::nullopt, SampleFormat::I16}});
       },
       kCable, "Phones 16", "设备默认格式不是 F32：I16", 2},
      {"rates differ",
       [](FakeHost& h) {
         h.add_device(FakeDeviceSpec{"c441", Direction::Input, "Cable 44",
                                     StreamConfig{2, 44100, std::nullopt, SampleFormat::F32}});
       },
       "Cable 44", kPhones, "输入和输出采样率不一致：44100 Hz vs 48000 Hz", 2},
      {"capture build", [&](FakeHost& h) { h.fail_build("cable", gone); }, kCable, kPhones,
       "创建捕获流失败：device gone", 3},
      {"render build", [&](FakeHost& h) { h.fail_build("phones", gone); }, kCable, kPhones,
       "创建输出流失败：device gone", 4},
      {"capture start", [&](FakeHost& h) { h.fail_start("cable", gone); }, kCable, kPhones,
       "启动捕获流失败：device gone", 5},
      {"render start", [&](FakeHost& h) { h.fail_start("phones", gone); }, kCable, kPhones,
       "启动输出流失败：device gone", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Ends the previous case and removes its log, which the next run would otherwise append to
    // under the same path.
    TearDown();
    // Faults set by an earlier case would outlast it and hide the one under test, so each is
    // cleared before arrange sets its own.
    host_.fail_enumeration(Direction::Input, std::nullopt);
    host_.fail_enumeration(Direction::Output, std::nullopt);
    host_.fail_build("cable", std::nullopt);
    host_.fail_build("phones", std::nullopt);
    host_.fail_start("cable", std::nullopt);
    host_.fail_start("phones", std::nullopt);
    if (c.arrange) c.arrange(host_);
    EXPECT_EQ(failure(c.capture, c.render), c.text);
    EXPECT_EQ(log_steps(log_file_), first_steps(c.steps));
    // The late cases matter most here: when the render start fails, both streams exist and the
    // input is already playing.
    EXPECT_EQ(host_.live_streams("cable") + host_.live_streams("phones"), 0);
    EXPECT_EQ(parts_.analyzers_running.load(), 0);
  }
}

TEST_F(EngineThreadTest, RefusedAnalyzerEndsTheThreadWithoutAReport) {
  parts_.refuse_analyzer = true;
  std::optional<ReadyReport> report;
  EXPECT_EQ(start(kCable, kPhones, report), ReceiveOutcome::disconnected);
  thread_.join();
  EXPECT_EQ(diagnostics_.str(), "failed to spawn analyzer thread\n");
  // Five steps end at "output stream ready", so the analyser is started after both streams are
  // built and before either plays.
  EXPECT_EQ(log_steps(log_file_), first_steps(5));
  EXPECT_EQ(host_.live_streams("cable") + host_.live_streams("phones"), 0);
}

TEST(EngineRingCapacity, FortyMillisecondsOfStereoAtLeast2048) {
  // At 48000 Hz, 40 ms are 1920 frames or 3840 samples. At 24000 Hz they would be 1920 samples, so
  // the minimum of 2048 applies, as it does for a rate of zero.
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {{44100, 3528}, {48000, 3840}, {96000, 7680},
                                                           {22050, 2048}, {24000, 2048}, {0, 2048}};
  for (auto [rate, samples] : cases) EXPECT_EQ(engine_ring_capacity(rate), samples) << rate;
}

}  // namespace
}  // namespace zv
