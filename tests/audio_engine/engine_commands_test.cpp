/*
 * Runs the engine's start, stop, update, status and spectrum commands against a fake audio host, a
 * scripted route helper and a clock that moves when a test sets it. The context carries these into
 * a start, the state keeps the engine and the last error between commands, and the route remembers
 * the device to switch back to. A start waits for a report from an engine thread, which tests hold
 * up or silence through hooks in the DSP parts. Since that thread can outlive the command, tests
 * wait for it to end before they rely on its final log lines or remove its files.
 */
#include "audio_engine/engine_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <sstream>
#include <thread>

#include "audio_engine/engine_dsp_parts.h"
#include "audio_engine/engine_status.h"
#include "engine_test_paths.h"
#include "fake_route_helper.h"
#include "platform/fake/audio/fake_host.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::AudioError;
using audio::Direction;
using audio::ErrorKind;
using audio::fake::fake_device;
using audio::fake::FakeHost;
using testing::FakeRouteHelper;
using Calls = std::vector<std::vector<std::string>>;

// Devices are looked up by their full name: a later test asks for the shorter "CABLE Output" and
// gets a device-not-found error.
const std::string kCable = "CABLE Output (VB-Audio Virtual Cable)";
const std::string kPhones = "Headphones";
constexpr std::uint64_t kPid = 4242;

// The real DSP parts, with a hook before the render stream is built, one inside
// each render callback and an analyser that can be refused, so tests can hold a
// start, hold a stream's tear-down or end a start silently.
class HookedParts final : public EngineStreamParts {
 public:
  // Runs on the thread that builds the render stream, so blocking in it keeps that start from
  // reporting ready. It has no lock: tests change it while no start is under way.
  std::function<void()> before_render;
  // Shared with the callbacks of streams already built, so a test can assign the function after
  // the start and the next callback still finds it.
  std::shared_ptr<std::function<void()>> in_render = std::make_shared<std::function<void()>>();
  // Atomic because the engine thread reads it while the test thread owns the switch.
  std::atomic<bool> refuse_analyzer{false};

  StreamCallbacks capture(SampleRingProducer ring, std::shared_ptr<EngineStats> stats,
                          std::uint16_t channels) override {
    return real_.capture(std::move(ring), std::move(stats), channels);
  }
  RenderCallbacks render(std::uint32_t rate, SampleRingConsumer ring, SampleRingProducer tap,
                         std::shared_ptr<EngineParams> params, std::shared_ptr<EngineStats> stats,
                         std::uint16_t channels) override {
    // Comes before the real parts are built, so a start held here has no render callback yet.
    if (before_render) before_render();
    auto real = real_.render(rate, std::move(ring), std::move(tap), std::move(params), std::move(stats), channels);
    // The original callback is moved into the lambda before the lambda takes its place. The hook
    // runs ahead of the audio work, so a hook that blocks holds the whole callback, and with it
    // the stream's tear-down.
    real.data = [hook = in_render, data = std::move(real.data)](std::span<float> out) mutable {
      if (*hook) (*hook)();
      data(out);
    };
    return real;
  }
  std::optional<Thread> spawn_analyzer(SampleRingConsumer tap, std::shared_ptr<SharedSpectrum> spectrum, float rate,
                                       StopFlag stop) override {
    if (refuse_analyzer.load()) return std::nullopt;
    return real_.spawn_analyzer(std::move(tap), std::move(spectrum), rate, std::move(stop));
  }

 private:
  EngineDspParts real_;
};

// Zero gains in a chosen number: the default of 10 passes validation, while 1 is below the minimum
// of 2 and serves as the refused request in the update test.
AudioEngineSettings flat_settings(std::size_t bands = 10) {
  AudioEngineSettings settings;
  settings.eqGains.assign(bands, 0.0f);
  return settings;
}

StartAudioEngineRequest request(std::string capture = kCable, std::string render = kPhones) {
  return {std::move(capture), std::move(render), flat_settings()};
}

class EngineCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_file_ = testing::unique_temp_path("zv-engine-commands");
    fs::remove(log_file_);
    // The context was constructed before the path was chosen, so its log has to be replaced here;
    // otherwise log_lines() would read a file the engine does not write to.
    context_.log = EngineLog(log_file_, kPid);
    host_->add_device(fake_device("mic", Direction::Input, "Microphone"));
    host_->add_device(fake_device("cable", Direction::Input, kCable));
    host_->add_device(fake_device("speakers", Direction::Output, "Speakers"));
    host_->add_device(fake_device("phones", Direction::Output, kPhones));
    // The answers have the form KIND|{id}|name. The id, braces included, is what later comes back
    // in the "set" calls: {cable} for the switch and {speakers} for the way back.
    route_helper_.answer("current", std::string("CURRENT|{speakers}|Speakers"));
    route_helper_.answer("find-cable", std::string("FOUND|{cable}|CABLE Input (VB-Audio Virtual Cable)"));
    route_helper_.answer("set", std::string());
  }
  // The order matters: a running engine's thread ends only after the stop, and the log can be
  // removed for good only when no thread can append to it. Tests that stopped their engine
  // themselves go through a second stop here, which must be harmless.
  void TearDown() override {
    stop_audio_engine(context_, state_, route_);
    wait_for_engine_threads();
    fs::remove(log_file_);
  }

  // Engine threads hold the parts until they end; the fixture and the context
  // hold the other two references.
  void wait_for_engine_threads() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (parts_.use_count() > 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    // A fatal assertion in a helper leaves just the helper, so after a failure the calling test or
    // TearDown carries on, and the log file is still removed.
    ASSERT_EQ(parts_.use_count(), 2) << "an engine thread did not end";
  }

  // A log file that does not exist gives an empty list, not a failure.
  std::vector<std::string> log_lines() {
    std::ifstream in(log_file_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The bracketed number is kPid written out; the two must change together.
  std::vector<std::string> logged(std::initializer_list<const char*> steps) {
    std::vector<std::string> lines;
    for (const char* step : steps) lines.push_back("[4242] " + std::string(step));
    return lines;
  }

  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  std::shared_ptr<HookedParts> parts_ = std::make_shared<HookedParts>();
  FakeRouteHelper route_helper_;
  std::ostringstream diagnostics_;
  // Milliseconds. The start value is large enough for a test to set the clock ten seconds back
  // without the unsigned value wrapping.
  std::atomic<std::uint64_t> now_ms_{1'700'000'000'000};
  fs::path log_file_;
  // Members are built in the order of their declaration, so whatever is handed over here must stay
  // declared above the context. The same order makes the context go before the helper and the
  // stream it was given.
  EngineContext context_{
      host_, parts_, route_helper_, EngineLog(log_file_, kPid), diagnostics_, [this] { return now_ms_.load(); }};
  AudioEngineState state_;
  AudioRouteState route_;
};

TEST_F(EngineCommandsTest, SuccessfulStartAnswersTheNewEnginesStatusAndLogsEveryStep) {
  auto status = start_audio_engine(context_, state_, route_, request());
  ASSERT_TRUE(status) << status.error();
  // The counters are all zero because no audio callback has been pumped; a query made right after
  // the start must therefore give the very same text.
  const std::string expected =
      "{\"running\":true,\"captureDevice\":\"CABLE Output (VB-Audio Virtual Cable)\","
      "\"renderDevice\":\"Headphones\",\"sampleRate\":48000,\"channels\":2,\"underruns\":0,"
      "\"overruns\":0,\"xruns\":0,\"driftDrops\":0,\"driftInserts\":0,\"bufferFrames\":0,"
      "\"resampleRatio\":1.0,\"gainReductionDb\":0.0,\"renderTargetMs\":null,\"error\":null}";
  EXPECT_EQ(serialize_audio_engine_status(*status), expected);
  EXPECT_EQ(serialize_audio_engine_status(audio_engine_status(state_, context_.clock())), expected);
  // The current device is read before the switch, since afterwards the helper would name the cable
  // and the stop would have nothing useful to restore.
  EXPECT_EQ(route_helper_.calls(), (Calls{{"current"}, {"find-cable"}, {"set", "{cable}"}}));
  EXPECT_TRUE(host_->started("cable"));
  EXPECT_TRUE(host_->started("phones"));

  // The stop answers the not-running status and sets the saved device back.
  EXPECT_EQ(serialize_audio_engine_status(stop_audio_engine(context_, state_, route_)),
            "{\"running\":false,\"captureDevice\":null,\"renderDevice\":null,\"sampleRate\":null,"
            "\"channels\":null,\"underruns\":0,\"overruns\":0,\"xruns\":0,\"driftDrops\":0,"
            "\"driftInserts\":0,\"bufferFrames\":0,\"resampleRatio\":1.0,\"gainReductionDb\":0.0,"
            "\"renderTargetMs\":null,\"error\":null}");
  EXPECT_EQ(route_helper_.calls().back(), (std::vector<std::string>{"set", "{speakers}"}));
  // The engine's thread drops the streams, so the count is certain to be zero only once that
  // thread has ended. The same holds for the claim that the tear-down logs nothing.
  wait_for_engine_threads();
  EXPECT_EQ(host_->live_streams("cable") + host_->live_streams("phones"), 0);
  // Thirteen lines for this start; the tear-down writes none.
  EXPECT_EQ(log_lines(),
            logged({"start command enter", "settings validated", "route step done", "params ready",
                    "spawning engine thread", "thread start", "capture device found", "configs ready",
                    "input stream ready", "output stream ready", "input playing", "output playing", "ready sent"}));
}

TEST_F(EngineCommandsTest, UnwritableLogChangesNothingAboutAStart) {
  // A folder where the log file should be: every line fails to open.
  const fs::path folder = testing::unique_temp_path("zv-engine-log-folder");
  fs::create_directories(folder);
  // Replaces the log set up by the fixture, so this start's log writes go to a path that cannot be
  // opened as a file.
  context_.log = EngineLog(folder, kPid);
  auto status = start_audio_engine(context_, state_, route_, request());
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->running);
  EXPECT_TRUE(host_->started("phones"));
  EXPECT_TRUE(fs::is_directory(folder));
  // Stopping and waiting here, ahead of TearDown, keeps the engine from using the folder while it
  // is being deleted.
  stop_audio_engine(context_, state_, route_);
  wait_for_engine_threads();
  fs::remove_all(folder);
}

TEST_F(EngineCommandsTest, RefusedRequestsChangeNothing) {
  struct Case {
    const char* label;
    StartAudioEngineRequest request;
    const char* error;
    // Shows how far the request got: 1 is "start command enter" alone, so the EQ was refused; 2
    // adds "settings validated", so the device names were refused. The EQ is thus checked before
    // the names.
    std::size_t log_lines;
  };
  auto with_gains = [](std::vector<float> gains, std::vector<float> frequencies = {}) {
    auto r = request();
    r.settings.eqGains = std::move(gains);
    r.settings.eqFrequencies = std::move(frequencies);
    return r;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Where a request breaks two rules, the expected text fixes the order of the checks: three gains
  // with the frequencies 100 and -5 must report the count, not the sign. Negative zero compares
  // equal to zero, so a test of the sign bit or of "less than zero" would not do for both zero
  // cases.
  const Case cases[] = {
      {"equal names", request(kPhones, kPhones), "捕获设备和输出设备不能相同", 2},
      {"the captured cable's playback side", request(kCable, "CABLE Input (VB-Audio Virtual Cable)"),
       "输出设备不能是所捕获虚拟线缆的播放端：CABLE Input (VB-Audio Virtual Cable)", 2},
      {"one band", with_gains({0.0f}), "EQ 频段数量必须在 2 到 256 之间。", 1},
      {"257 bands", with_gains(std::vector<float>(257, 0.0f)), "EQ 频段数量必须在 2 到 256 之间。", 1},
      {"count before sign", with_gains({0, 0, 0}, {100, -5}), "EQ 频率和增益数量不一致。", 1},
      {"zero frequency", with_gains({0, 0}, {0.0f, 100}), "EQ 频率必须是正数。", 1},
      {"negative zero frequency", with_gains({0, 0}, {100, -0.0f}), "EQ 频率必须是正数。", 1},
      {"infinite frequency", with_gains({0, 0}, {100, inf}), "EQ 频率必须是正数。", 1},
      {"infinite gain", with_gains({0, inf}), "EQ 增益必须是有效数字。", 1},
      {"NaN gain", with_gains({nan, 0}), "EQ 增益必须是有效数字。", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(log_file_);
    host_->clear_events();
    auto status = start_audio_engine(context_, state_, route_, c.request);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(log_lines().size(), c.log_lines);
    EXPECT_TRUE(host_->events().empty()) << "no engine thread looked for devices";
  }
  // Covers the whole loop: no refused request got as far as asking the helper about the default
  // device.
  EXPECT_TRUE(route_helper_.calls().empty());
  // A refused request is answered to its caller but not kept as the last error, unlike the missing
  // device in the next test.
  EXPECT_EQ(audio_engine_status(state_, context_.clock()).error, std::nullopt);

  // The edges that must still pass: 256 bands is the upper limit, two bands the lower one, and the
  // smallest positive float is a valid frequency. The first two leave the frequencies empty, which
  // skips the rule that both counts must match.
  const std::pair<std::vector<float>, std::vector<float>> accepted[] = {
      {std::vector<float>(256, 1.0f), {}},
      {std::vector<float>(31, 0.0f), {}},
      {{0, 0}, {std::numeric_limits<float>::denorm_min(), 20000}},
  };
  for (const auto& [gains, frequencies] : accepted) {
    AudioEngineSettings settings;
    settings.eqGains = gains;
    settings.eqFrequencies = frequencies;
    EXPECT_TRUE(validate_eq(settings)) << gains.size();
  }
}

TEST_F(EngineCommandsTest, MissingCaptureDeviceIsKeptAsLastErrorUntilAStartSucceeds) {
  // The name is well formed, so the request passes validation and the route is switched before the
  // engine thread finds that no such device exists.
  auto failed = start_audio_engine(context_, state_, route_, request("CABLE Output"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "找不到捕获设备：CABLE Output");
  // The switch to the cable was undone.
  EXPECT_EQ(route_helper_.calls().back(), (std::vector<std::string>{"set", "{speakers}"}));
  EXPECT_FALSE(route_.lock()->saved().has_value());

  // Two rounds, because neither reading the status nor stopping may use the error up: the second
  // round must see the same text. The stop's own answer carries no error all the while.
  for (int i = 0; i < 2; ++i) {
    auto status = audio_engine_status(state_, context_.clock());
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.captureDevice, std::nullopt);
    EXPECT_EQ(status.error, "找不到捕获设备：CABLE Output");
    // A stop leaves the start's failure visible.
    EXPECT_EQ(stop_audio_engine(context_, state_, route_).error, std::nullopt);
  }

  // A successful start clears the kept error, and it must not reappear once that engine is
  // stopped.
  ASSERT_TRUE(start_audio_engine(context_, state_, route_, request()));
  ASSERT_TRUE(stop_audio_engine(context_, state_, route_).error == std::nullopt);
  EXPECT_EQ(audio_engine_status(state_, context_.clock()).error, std::nullopt);
}

TEST_F(EngineCommandsTest, RunningEngineIsReplacedOnlyOnceTheNewOneIsReady) {
  ASSERT_TRUE(start_audio_engine(context_, state_, route_, request(kCable, kPhones)));

  // While the second engine builds its render stream the first still plays.
  std::atomic<bool> first_playing_meanwhile{false};
  // Runs on the second engine's thread and is read on the test thread, hence the atomic. It
  // samples the first engine at a point where the second cannot be ready yet.
  parts_->before_render = [&] { first_playing_meanwhile = host_->started("phones"); };
  // Another render device, so that the two engines' streams can be told apart while they share the
  // capture device.
  auto second = start_audio_engine(context_, state_, route_, request(kCable, "Speakers"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(first_playing_meanwhile.load());
  EXPECT_EQ(audio_engine_status(state_, context_.clock()).renderDevice, "Speakers");
  // The first engine's thread drops its streams by itself.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (host_->live_streams("phones") > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(host_->live_streams("phones"), 0);
  EXPECT_TRUE(host_->started("speakers"));
  // The route was switched once, by the first start.
  EXPECT_EQ(route_helper_.calls().size(), 3u);

  // A failing start leaves the running engine in place and running.
  parts_->before_render = nullptr;
  // The unknown render device makes the new engine fail before it is ready, so the swap is never
  // reached and the "Speakers" engine must be untouched.
  auto failed = start_audio_engine(context_, state_, route_, request(kCable, "Nowhere"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "找不到输出设备：Nowhere");
  auto status = audio_engine_status(state_, context_.clock());
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.renderDevice, "Speakers");
  EXPECT_TRUE(host_->started("speakers"));
}

// The render stream's tear-down waits for a render callback that a test thread
// holds, as the audio layer's drop waits for its own thread.
TEST_F(EngineCommandsTest, TheWayOutStopsTheEngineAndWaitsUntilItsStreamsAreReleased) {
  ASSERT_TRUE(start_audio_engine(context_, state_, route_, request()));
  const std::size_t route_calls = route_helper_.calls().size();
  // One promise tells the test that the callback is inside the hook, the other lets the callback
  // go on.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  *parts_->in_render = [&entered, released, first = true]() mutable {
    // Only the first callback blocks. A later one must return early, because setting the same
    // promise twice throws.
    if (!std::exchange(first, false)) return;
    entered.set_value();
    released.wait();
  };
  // Pumping blocks inside the hook, so it needs a thread of its own; waiting for "entered" then
  // guarantees that the tear-down meets a callback in progress.
  std::thread callback([this] { (void)host_->pump_render("phones", 64); });
  entered.get_future().wait();

  // While the callback is held the streams cannot go: a short wait gives up.
  EXPECT_FALSE(stop_engine_on_exit(state_, 50ms));
  EXPECT_FALSE(audio_engine_status(state_, context_.clock()).running);

  std::atomic<bool> returned{false};
  // -1 stands for "not returned yet", which lets the polling loop below notice a wait that came
  // back too early.
  std::atomic<int> live_at_return{-1};
  // The second call has to wait for the same engine the first one gave up on, even though it no
  // longer counts as running. The streams are counted right after the call returns, before
  // anything else could give them time to go.
  std::thread way_out([&] {
    const bool released_in_time = stop_engine_on_exit(state_, 20s);
    live_at_return = host_->live_streams("cable") + host_->live_streams("phones");
    returned = released_in_time;
  });
  // The capture side goes first; the render side then waits for the callback.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto capture_dropped = [&] {
    auto events = host_->events();
    return std::find(events.begin(), events.end(), "drop cable") != events.end();
  };
  // Ends when the capture stream is dropped, when the exit call returns early, or at the deadline.
  // The callback is still held here, so seeing the drop shows that capture is torn down without
  // waiting for render.
  while (!capture_dropped() && live_at_return.load() < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // Must come before the joins, since both threads may be waiting on the held callback.
  release.set_value();
  way_out.join();
  callback.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(live_at_return.load(), 0);
  // The route is the caller's to put back.
  EXPECT_EQ(route_helper_.calls().size(), route_calls);
  EXPECT_EQ(kExitStreamWait, 2000ms);
}

TEST_F(EngineCommandsTest, LateOrSilentEngineThreadsTimeTheStartOut) {
  // Shortens the default of 6000 ms, checked at the end of the test, so that the timeout is
  // reached quickly.
  context_.ready_wait = 200ms;
  std::promise<void> release;
  // A shared future because the hook is stored in a std::function, which needs a copyable lambda;
  // a plain future can only be moved.
  auto released = release.get_future().share();
  parts_->before_render = [released] { released.wait(); };
  fs::remove(log_file_);
  auto late = start_audio_engine(context_, state_, route_, request());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "启动音频引擎超时：timed out waiting on channel");
  // The start that gave up has also undone its route switch, although its engine thread is still
  // held at this point.
  EXPECT_FALSE(route_.lock()->saved().has_value());
  release.set_value();
  // The late thread still reports, finds nobody, and tears down by itself.
  wait_for_engine_threads();
  EXPECT_EQ(log_lines().back(), "[4242] ready sent");
  EXPECT_EQ(host_->live_streams("cable") + host_->live_streams("phones"), 0);
  // Like a refused request, a timeout is not kept as the last error.
  EXPECT_EQ(audio_engine_status(state_, context_.clock()).error, std::nullopt);

  parts_->before_render = nullptr;
  // Without an analyser the engine thread ends and sends no report. The start then sees a closed
  // channel instead of an expired wait: the message begins the same way, and the part after the
  // colon tells the two apart.
  parts_->refuse_analyzer = true;
  auto silent = start_audio_engine(context_, state_, route_, request());
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "启动音频引擎超时：channel is empty and sending half is closed");
  EXPECT_EQ(audio_engine_status(state_, context_.clock()).error, std::nullopt);
  EXPECT_EQ(diagnostics_.str(), "failed to spawn analyzer thread\n");
  EXPECT_EQ(kReadyWait, 6000ms);
}

TEST_F(EngineCommandsTest, StatusTurnsStaleAfterThreeSecondsWithoutRenderCallbacks) {
  ASSERT_TRUE(start_audio_engine(context_, state_, route_, request()));
  // The clock stands still during the start and no render callback is pumped, so the age of the
  // engine is measured from this value.
  const std::uint64_t started = now_ms_.load();
  // A count other than zero, to show that a stale status still carries the engine's counters and
  // device names.
  state_.handle->stats->underruns.store(7);

  // The limit itself is still fresh: an age of 3000 ms passes, 3001 ms does not.
  now_ms_ = started + 3000;
  auto fresh = audio_engine_status(state_, context_.clock());
  EXPECT_TRUE(fresh.running);
  EXPECT_EQ(fresh.error, std::nullopt);

  now_ms_ = started + 3001;
  auto stale = audio_engine_status(state_, context_.clock());
  EXPECT_FALSE(stale.running);
  EXPECT_EQ(stale.error, "音频引擎超过 3 秒没有回调，设备可能已断开。");
  EXPECT_EQ(stale.underruns, 7u);
  EXPECT_EQ(stale.renderDevice, kPhones);

  // A clock that reads before the last callback counts as no time passed.
  now_ms_ = started - 10'000;
  // With unsigned times, subtracting the later start from the earlier reading would wrap to a huge
  // age and look stale. The engine also reads as running again after the stale answer, so
  // staleness is worked out at each query and not stored.
  EXPECT_TRUE(audio_engine_status(state_, context_.clock()).running);
}

TEST_F(EngineCommandsTest, FirstStreamErrorStopsTheRunningFlag) {
  ASSERT_TRUE(start_audio_engine(context_, state_, route_, request()));
  // Both streams fail, capture first. The second report must not replace the first, so the status
  // keeps "gone" with the capture stream's prefix.
  ASSERT_TRUE(host_->report_error("cable", AudioError{ErrorKind::DeviceNotAvailable, "gone"}));
  ASSERT_TRUE(host_->report_error("phones", AudioError{ErrorKind::BackendError, "later"}));
  auto status = audio_engine_status(state_, context_.clock());
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.error, "捕获流错误：gone");
  // An engine whose stream failed stays in the state until it is stopped.
  EXPECT_EQ(status.captureDevice, kCable);
}

TEST_F(EngineCommandsTest, UpdateReachesOnlyARunningEngine) {
  auto bad = flat_settings(1);
  // No engine exists yet, but the band count is what gets reported: settings are checked before
  // the engine is looked for.
  EXPECT_EQ(update_audio_engine(state_, bad).error(), "EQ 频段数量必须在 2 到 256 之间。");
  EXPECT_EQ(update_audio_engine(state_, flat_settings()).error(), "音频引擎尚未启动");

  ASSERT_TRUE(start_audio_engine(context_, state_, route_, request()));
  auto& params = *state_.handle->params;
  // The version goes from 1 after the start to 2 after the accepted update; the refused one at the
  // end leaves it at 2, so it counts published changes, not attempts.
  EXPECT_EQ(params.version.load(), 1u);
  auto louder = flat_settings(2);
  louder.eqGains = {3.0f, -4.0f};
  louder.eqFrequencies = {100.0f, 1000.0f};
  louder.preampDb = 100.0f;  // clamped, not refused
  ASSERT_TRUE(update_audio_engine(state_, louder));
  EXPECT_EQ(params.version.load(), 2u);
  std::vector<EqPoint> points;
  // Copied out under the lock, so the assertions run without holding it.
  params.eqPoints.with_lock([&](const std::vector<EqPoint>& p) { points = p; });
  ASSERT_EQ(points.size(), 2u);
  float preamp = 0;
  params.scalars.with_lock([&](const ScalarParams& s) { preamp = s.preampDb; });
  EXPECT_LT(preamp, 100.0f);
  EXPECT_EQ(update_audio_engine(state_, bad).error(), "EQ 频段数量必须在 2 到 256 之间。");
  EXPECT_EQ(params.version.load(), 2u);
}

TEST_F(EngineCommandsTest, SpectrumAndDeviceListBeforeAnyEngine) {
  // With nothing published, the spectrum is the default: 256 bands per curve at the floor of -120
  // dB and a sample rate of zero.
  auto spectrum = get_audio_spectrum(state_);
  EXPECT_FALSE(spectrum.running);
  EXPECT_EQ(spectrum.sampleRate, 0.0f);
  EXPECT_EQ(spectrum.peakDb, -120.0f);
  for (const auto* bands : {&spectrum.input, &spectrum.output, &spectrum.difference}) {
    EXPECT_EQ(*bands, std::vector<float>(256, -120.0f));
  }

  // Only an output default is set, so the input default must come out as null. The names are
  // listed in the order the fixture added the devices.
  host_->set_default(Direction::Output, "phones");
  auto devices = list_audio_devices(*host_);
  ASSERT_TRUE(devices);
  EXPECT_EQ(serialize_audio_device_list(*devices),
            "{\"inputs\":[\"Microphone\",\"CABLE Output (VB-Audio Virtual Cable)\"],"
            "\"outputs\":[\"Speakers\",\"Headphones\"],\"defaultInput\":null,"
            "\"defaultOutput\":\"Headphones\"}");
}

TEST_F(EngineCommandsTest, SpectrumIsACopyOfTheLastPublicationOrTheDefaultWhenPoisoned) {
  // Each curve gets its own value, so two curves swapped in the copy would show.
  SpectrumBands published = default_spectrum_bands();
  published.input.fill(-30.0f);
  published.output.fill(-24.0f);
  published.difference.fill(6.0f);
  published.sampleRate = 48000.0f;
  published.peakDb = -24.0f;
  published.running = true;
  publish_spectrum(*state_.spectrum, published);
  auto copy = get_audio_spectrum(state_);
  EXPECT_TRUE(copy.running);
  EXPECT_EQ(copy.sampleRate, 48000.0f);
  EXPECT_EQ(copy.peakDb, -24.0f);
  EXPECT_EQ(copy.input, std::vector<float>(256, -30.0f));
  EXPECT_EQ(copy.output, std::vector<float>(256, -24.0f));
  EXPECT_EQ(copy.difference, std::vector<float>(256, 6.0f));

  // An exception that leaves the locked section poisons the lock. The published bands were not
  // altered, yet a reader must now get the default, and get it without an exception of its own.
  EXPECT_ANY_THROW(state_.spectrum->with_lock([](SpectrumBands&) { throw 1; }));
  auto fallback = get_audio_spectrum(state_);
  EXPECT_FALSE(fallback.running);
  EXPECT_EQ(fallback.sampleRate, 0.0f);
  EXPECT_EQ(fallback.input, std::vector<float>(256, -120.0f));
}

TEST_F(EngineCommandsTest, RouteFailuresAreOnlyLogged) {
  // The cable is not found, so the default device stays as it was; the engine must start all the
  // same, with the reason going to the diagnostics.
  route_helper_.answer("find-cable", unexpected(std::string("no cable")));
  ASSERT_TRUE(start_audio_engine(context_, state_, route_, request()));
  EXPECT_EQ(diagnostics_.str(),
            "[zorvelin] default audio route was not changed: 没有找到 CABLE Input 或澜岑 VB-CABLE。"
            "请确认 VB-Audio Virtual Cable 已安装并启用，不要使用“澈星音频”的虚拟设备。\n");
  stop_audio_engine(context_, state_, route_);

  // Emptied so that the last comparison sees nothing but the message of the failed restore.
  diagnostics_.str("");
  route_helper_.answer("find-cable", std::string("FOUND|{cable}|CABLE Input (VB-Audio Virtual Cable)"));
  ASSERT_TRUE(start_audio_engine(context_, state_, route_, request()));
  // Changed after the start, so that the switch to the cable succeeds and the helper fails only
  // when the stop sets the saved device back. The stop still answers as stopped and without an
  // error.
  route_helper_.answer("set", unexpected(std::string("音频路由助手执行失败。")));
  auto stopped = stop_audio_engine(context_, state_, route_);
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.error, std::nullopt);
  EXPECT_EQ(diagnostics_.str(), "[zorvelin] failed to restore default audio device: 音频路由助手执行失败。\n");
}

}  // namespace
}  // namespace zv
