#include "audio_engine/stream_callbacks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "allocation_counter.h"
#include "base/flush_denormals.h"
#include "../dsp/dsp_fixture.h"
#include "virtual_clock.h"

namespace zv {
namespace {

// One engine's two callbacks around a sample ring, with every stage off and a hand-moved
// clock.
struct Engine {
  explicit Engine(std::uint64_t ring_floats, std::uint64_t render_channels = 2, std::uint64_t capture_channels = 2,
                  ScalarParams scalars = test::all_stages_off()) {
    stats->engineStartMs = 0;
    auto [producer, consumer] = new_sample_ring(ring_floats);
    input = std::make_unique<InputCallbackState>(
        InputCallbackState{std::move(producer), stats, capture_channels, false, clock.clock()});
    output = std::make_unique<OutputCallbackState>(test::make_dsp(test::make_params(scalars)), std::move(consumer),
                                                   stats, render_channels, SampleRingProducer{}, clock.clock());
  }
  void capture(const std::vector<float>& samples) { input_data_callback(*input, samples); }
  std::vector<float> render(std::size_t samples) {
    std::vector<float> out(samples, 99.0f);
    output_data_callback(*output, out);
    return out;
  }

  test::VirtualClock clock;
  std::shared_ptr<EngineStats> stats = std::make_shared<EngineStats>();
  std::unique_ptr<InputCallbackState> input;
  std::unique_ptr<OutputCallbackState> output;
};

TEST(InputCallback, MonoDeviceFeedsBothSides) {
  Engine e(16, 2, 1);
  e.capture({0.1f, 0.2f, 0.3f});
  SampleRingConsumer& ring = e.output->ring;
  for (float v : {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f}) EXPECT_EQ(ring.pop(), v);
  EXPECT_EQ(ring.pop(), std::nullopt);
}

TEST(InputCallback, ExtraChannelsAreIgnoredAndAShortLastChunkCountsAsMono) {
  Engine e(16, 2, 3);
  e.capture({0.1f, 0.2f, 0.9f, 0.3f, 0.4f, 0.9f, 0.5f});
  SampleRingConsumer& ring = e.output->ring;
  for (float v : {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.5f}) EXPECT_EQ(ring.pop(), v);
}

TEST(InputCallback, FullRingDropsWholeFramesAndCountsEach) {
  Engine e(5);  // room for two frames and one spare slot
  e.capture({1, -1, 2, -2, 3, -3, 4, -4});
  EXPECT_EQ(e.stats->overruns.load(), 2u);
  SampleRingConsumer& ring = e.output->ring;
  EXPECT_EQ(ring.fill(), 4u);  // the spare slot never holds half a frame
  for (float v : {1.0f, -1.0f, 2.0f, -2.0f}) EXPECT_EQ(ring.pop(), v);
}

// Stereo frames whose left and right samples are v / 64 and -v / 64 (exact, and within
// the level the capture passes unchanged).
constexpr float kMarkScale = 1.0f / 64.0f;
std::vector<float> frames_of(std::initializer_list<float> values) {
  std::vector<float> samples;
  for (float v : values) samples.insert(samples.end(), {v * kMarkScale, -v * kMarkScale});
  return samples;
}

TEST(InputCallback, AfterRunningFullTheCaptureLetsFramesGoUntilTheRingIsBackAtHalf) {
  Engine e(16);  // eight frames; half full is four
  e.capture(frames_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(e.stats->overruns.load(), 2u);
  SampleRingConsumer& ring = e.output->ring;
  float frame[2];
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(ring.pop_frame(frame, 2));
  // Five frames wait. A block of four would leave nine: three go, each counted as lost
  // capture, and the newest stays, so the ring holds four plus half a block, its level
  // over the coming cycle averaging half.
  e.capture(frames_of({11, 12, 13, 14}));
  EXPECT_EQ(ring.fill(), 12u);
  EXPECT_EQ(e.stats->overruns.load(), 5u);
  // Back at its target the capture pushes everything again, and counts nothing more.
  e.capture(frames_of({21, 22}));
  EXPECT_EQ(e.stats->overruns.load(), 5u);
  for (float v : {4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 14.0f, 21.0f, 22.0f}) {
    ASSERT_TRUE(ring.pop_frame(frame, 2));
    EXPECT_EQ(frame[0], v * kMarkScale);
    EXPECT_EQ(frame[1], -v * kMarkScale);
  }
}

// Every captured frame ends up in exactly one place: read by the render side, waiting in
// the ring, or counted as an overrun. Capture blocks of several sizes, with the reader
// taking a varying share between them (none at all, as before the render stream runs).
TEST(InputCallback, EveryCapturedFrameIsReadWaitingOrCountedAsAnOverrun) {
  struct Case {
    std::size_t block_frames;
    std::size_t read_every;  // frames read after each block; 0: nothing reads
  };
  for (const Case c :
       {Case{1, 0}, Case{3, 0}, Case{4, 0}, Case{240, 0}, Case{3, 2}, Case{5, 3}, Case{7, 9}, Case{240, 100}}) {
    SCOPED_TRACE(testing::Message() << "block " << c.block_frames << ", reads " << c.read_every);
    Engine e(3840);  // the engine's ring at 48 kHz
    SampleRingConsumer& ring = e.output->ring;
    std::uint64_t captured = 0, read = 0;
    // Frame marks stay exact and below the capture's limit: steps of 2^-12.
    float next = 1.0f / 4096.0f, last_read = 0.0f;
    // Enough blocks to run the ring full several times over.
    const std::size_t blocks = 4 * 1920 / c.block_frames + 20;
    for (std::size_t block = 0; block < blocks; ++block) {
      std::vector<float> samples;
      for (std::size_t n = 0; n < c.block_frames; ++n, next += 1.0f / 4096.0f)
        samples.insert(samples.end(), {next, -next});
      e.capture(samples);
      captured += c.block_frames;
      float frame[2];
      for (std::size_t n = 0; n < c.read_every && ring.pop_frame(frame, 2); ++n) {
        // What is read is whole, in capture order, never repeated.
        ASSERT_EQ(frame[1], -frame[0]);
        ASSERT_GT(frame[0], last_read);
        last_read = frame[0];
        ++read;
      }
    }
    EXPECT_EQ(read + ring.fill() / 2 + e.stats->overruns.load(), captured);
  }
}

// Fills the ring with `blocks` capture blocks of `frames` each, all arriving now.
void capture_blocks(Engine& e, std::size_t blocks, std::size_t frames) {
  for (std::size_t b = 0; b < blocks; ++b) e.capture(std::vector<float>(2 * frames, 0.5f));
}

TEST(OutputCallback, RatioTableFromTheFill) {
  // A 1,024-frame ring fed 128-frame capture blocks, steered while reading runs: 1 + 0.01 x
  // (fill + frames in flight - target) / 1,024, the target half the ring plus half a
  // render block plus half a capture block; the frames in flight are the time since the
  // latest block at 48 kHz, at most a block. Computed by hand.
  const struct {
    std::size_t blocks;
    std::uint64_t render_frames;
    double since_ms;  // from the latest block to the render callback
    std::uint64_t milli;
  } table[] = {
      {0, 0, 0.0, 995},      // empty, and no block seen: (0 - 512) / 1024
      {8, 0, 0.0, 1004},     // full: (1024 - 576) / 1024 = 0.4375
      {5, 0, 0.0, 1001},     // (640 - 576) / 1024 = 0.0625
      {5, 128, 0.0, 1000},   // the render block's half: (640 - 640)
      {4, 128, 0.0, 999},    // (512 - 640) / 1024 = -0.125
      {4, 128, 2.0, 1000},   // 96 frames in flight: (608 - 640) / 1024 = -0.03125
      {4, 128, 50.0, 1000},  // a late block counts at most whole: (640 - 640)
      {8, 512, 0.0, 1002},   // (1024 - 832) / 1024 = 0.1875
  };
  for (const auto& row : table) {
    Engine e(2048);
    capture_blocks(e, row.blocks, 128);
    e.output->resampler.primed = true;
    e.clock.now_ns = std::uint64_t(row.since_ms * 1e6) + 1;
    e.render(2 * row.render_frames);
    EXPECT_EQ(e.stats->resampleRatioMilli.load(), row.milli) << row.blocks << " blocks, " << row.render_frames;
    EXPECT_EQ(e.stats->bufferFrames.load(), 128 * row.blocks);
    EXPECT_EQ(e.stats->underruns.load(), 0u);
  }
}

TEST(OutputCallback, LearntDriftNeverTakesTheRatioOutOfItsRange) {
  // Whatever clock offset the steering has learnt, it moves the ratio by that much and no
  // further than the range: from 1 + 0.01 x (fill - 576) / 1024 for 128-frame blocks.
  const struct {
    float drift;
    std::size_t blocks;
    std::uint64_t milli;
  } table[] = {{0.005f, 0, 1000}, {0.005f, 8, 1005}, {-0.005f, 0, 995},
               {-0.005f, 8, 999}, {0.004f, 4, 1003}, {-0.004f, 4, 995}};
  for (const auto& row : table) {
    Engine e(2048);
    capture_blocks(e, row.blocks, 128);
    e.output->resampler.drift = row.drift;
    e.render(0);
    EXPECT_EQ(e.stats->resampleRatioMilli.load(), row.milli) << row.drift << " " << row.blocks;
  }
}

TEST(OutputCallback, LearntDriftStopsWhileTheRatioIsHeldAtALimit) {
  // A ring that stays full or empty for a minute pushes the ratio against its limit; the
  // learnt offset must not wind up meanwhile, or the fill would overshoot for many seconds
  // once the ring is back at its target.
  for (const std::uint64_t fill : {std::uint64_t(0), std::uint64_t(1920)}) {
    DriftResampler r(1920);
    r.primed = true;
    for (int block = 0; block < 6000; ++block) {
      steer_resampler(r, fill, 480);
      ASSERT_GE(r.ratio, 0.995f);
      ASSERT_LE(r.ratio, 1.005f);
    }
    // The offset grew at most until the ratio it asks for reached the limit (one step
    // beyond at most), not to the offset's own limit; the empty ring's error alone lies
    // beyond the limit, so there it never grew.
    const float error = (float(fill) - (960.0f + 240.0f)) / 1920.0f;
    const float room = std::max(0.0f, 0.005f - 0.01f * std::fabs(error));
    EXPECT_LE(std::fabs(r.drift), room + kDriftIntegralGain * std::fabs(error) * 0.25f) << fill;
  }
  // A learnt offset at its own limit unwinds as soon as the error turns the other way.
  const struct {
    float drift;
    std::uint64_t fill;
  } unwinding[] = {{0.005f, 0}, {-0.005f, 1920}};
  for (const auto& row : unwinding) {
    DriftResampler r(1920);
    r.primed = true;
    r.drift = row.drift;
    steer_resampler(r, row.fill, 480);
    EXPECT_LT(std::fabs(r.drift), 0.005f) << row.drift;
  }
}

TEST(OutputCallback, HalfRingPlusHalfOfEachBlockHoldsTheRatioAtOne) {
  Engine e(2048);
  capture_blocks(e, 5, 128);  // 640 = 512 + 64 + 64
  e.render(2 * 128);
  EXPECT_EQ(e.stats->resampleRatioMilli.load(), 1000u);
}

TEST(OutputCallback, RatioOneDelaysTheInputByOneFrame) {
  Engine e(136);
  std::vector<float> captured;
  for (int n = 0; n < 60; ++n) {
    captured.push_back(0.01f * float(n));
    captured.push_back(-0.01f * float(n));
  }
  // 60 frames waiting in a 68-frame ring, come in six blocks of 10, and 8 to render:
  // exactly the steering's target (34 + 4 + 5) and the interpolator's 17 frames of
  // look-ahead, so reading starts, nothing is dropped and the ratio is 1.
  for (std::size_t at = 0; at < captured.size(); at += 20) {
    e.capture(std::vector<float>(captured.begin() + std::ptrdiff_t(at), captured.begin() + std::ptrdiff_t(at + 20)));
  }
  const std::vector<float> out = e.render(2 * 8);
  EXPECT_EQ(e.stats->resampleRatioMilli.load(), 1000u);
  for (int n = 0; n < 8; ++n) {
    EXPECT_NEAR(out[2 * n], 0.01f * float(n), 1e-6) << n;
    EXPECT_NEAR(out[2 * n + 1], -0.01f * float(n), 1e-6) << n;
  }
}

TEST(OutputCallback, ExtraChannelsAreSilentAndMonoPlaysTheLeft) {
  // A full ring is read a little faster than one frame a frame, and the interpolator's
  // first frames weigh the silence before the start a little: the tone's own channels
  // are within a thousandth of it, the extra ones exactly silent.
  Engine six(64, 6);
  six.capture(std::vector<float>(64, 0.5f));
  const std::vector<float> out = six.render(6 * 4);
  for (std::size_t n = 0; n < out.size(); ++n) {
    if (n % 6 >= 2) {
      EXPECT_EQ(out[n], 0.0f) << n;
    } else {
      EXPECT_NEAR(out[n], 0.5f, 1e-3) << n;
    }
  }
  Engine mono(64, 1);
  std::vector<float> captured;
  for (int n = 0; n < 32; ++n) captured.insert(captured.end(), {0.25f, -0.5f});
  mono.capture(captured);
  for (float v : mono.render(4)) EXPECT_NEAR(v, 0.25f, 1e-3);
}

TEST(OutputCallback, SilenceBeforeCaptureCountsUnderrunsOnlyAfterTheFirstSecond) {
  Engine e(256);
  e.clock.now_ms = 1000;
  for (float v : e.render(2 * 32)) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(e.stats->underruns.load(), 0u);
  EXPECT_EQ(e.stats->lastCallbackMs.load(), 1000u);
  e.clock.now_ms = 1001;
  e.render(2 * 32);
  EXPECT_EQ(e.stats->underruns.load(), 32u);
}

TEST(OutputCallback, EmptyBufferStillStoresTheStatistics) {
  ScalarParams p = test::all_stages_off();
  p.compressorEnabled = true;
  Engine e(256, 2, 2, p);
  e.stats->gainReductionCentiDb = 777;
  e.clock.now_ms = 4242;
  e.render(0);
  EXPECT_EQ(e.stats->lastCallbackMs.load(), 4242u);
  EXPECT_EQ(e.stats->bufferFrames.load(), 0u);
  EXPECT_EQ(e.stats->resampleRatioMilli.load(), 995u);
  EXPECT_EQ(e.stats->gainReductionCentiDb.load(), 0u);  // nothing compressed yet
}

TEST(OutputCallback, GainReductionIsPublishedInCentiDecibelsAndZeroWhenOff) {
  ScalarParams p = test::all_stages_off();
  p.compressorEnabled = true;
  p.compressorThresholdDb = -40.0f;
  p.compressorSidechainHz = 0.0f;
  Engine on(8192, 2, 2, p);
  // Enough waiting for reading to start: the target (2048 + 500 + 1000) and the look-ahead.
  capture_blocks(on, 2, 2000);
  on.render(2 * 1000);
  const float reduction = on.output->dsp.compressor.gain_reduction_db();
  ASSERT_GT(reduction, 1.0f);
  EXPECT_EQ(on.stats->gainReductionCentiDb.load(), std::uint64_t(std::lround(reduction * 100.0f)));

  Engine off(4096);
  off.output->dsp.compressor.gain = std::pow(10.0f, -12.0f / 20.0f);  // 12 dB of reduction left over
  off.stats->gainReductionCentiDb = 1200;
  off.render(2 * 10);
  EXPECT_EQ(off.stats->gainReductionCentiDb.load(), 0u);
}

TEST(OutputCallback, TapGetsWholeFourFloatFrames) {
  Engine e(256);
  auto [tap_producer, tap_consumer] = new_sample_ring(10);  // room for two frames and two spare slots
  e.output->tap = std::move(tap_producer);
  std::vector<float> captured;
  for (int n = 0; n < 100; ++n) captured.insert(captured.end(), {0.25f, -0.25f});
  e.capture(captured);
  e.render(2 * 5);
  EXPECT_EQ(tap_consumer.fill(), 8u);
  float frame[4];
  while (tap_consumer.pop_frame(frame, 4)) {
    EXPECT_EQ(frame[0], frame[2]);  // every stage off: output equals input
    EXPECT_EQ(frame[1], frame[3]);
    EXPECT_LE(frame[1], 0.0f);
  }
}

TEST(Callbacks, SteadyStateAndRebuildAllocateNothing) {
  ScalarParams p;  // every stage on
  p.gateEnabled = true;
  Engine e(3840, 2, 2, p);
  auto [tap_producer, tap_consumer] = new_sample_ring(4 * 1024);
  e.output->tap = std::move(tap_producer);
  const std::vector<float> captured(2 * 480, 0.1f);
  std::vector<float> rendered(2 * 480);
  test::CountAllocations scope;
  for (int block = 0; block < 20; ++block) {
    if (block == 10) e.output->dsp.params->version.fetch_add(1);
    input_data_callback(*e.input, captured);
    output_data_callback(*e.output, rendered);
    float quad[4];
    while (tap_consumer.pop_frame(quad, 4)) {
    }
  }
  EXPECT_EQ(scope.count(), 0);
}

TEST(Callbacks, AudioThreadsFlushSubnormalsToZero) {
  volatile float tiny = std::numeric_limits<float>::min();
  float before = 0.0f, after = 1.0f;
  std::thread audio([&] {
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() & ~0x8040u);  // threads inherit the mode; start without it
#endif
    before = tiny * 0.5f;  // a subnormal result
    flush_denormals_to_zero();
    after = tiny * 0.5f;
  });
  audio.join();
  // Compared as bits: this thread may treat subnormals as zero itself.
  EXPECT_NE(std::bit_cast<std::uint32_t>(before), 0u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(after), 0u);
}

TEST(ErrorCallbacks, XrunsAreCountedAndOtherErrorsKeepTheFirstText) {
  EngineStats stats;
  output_error_callback(stats, {audio::ErrorKind::Xrun, std::nullopt});
  input_error_callback(stats, {audio::ErrorKind::Xrun, "again"});
  EXPECT_EQ(stats.xruns.load(), 2u);
  std::optional<std::string> stored;
  stats.error.with_lock([&](const std::optional<std::string>& e) { stored = e; });
  EXPECT_FALSE(stored);

  testing::internal::CaptureStderr();
  input_error_callback(stats, {audio::ErrorKind::DeviceNotAvailable, "device disconnected"});
  output_error_callback(stats, {audio::ErrorKind::DeviceNotAvailable, std::nullopt});
  const std::string sentence = audio::AudioError{audio::ErrorKind::DeviceNotAvailable, std::nullopt}.text();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[audio] input stream error: device disconnected\n[audio] output stream error: " + sentence + "\n");
  stats.error.with_lock([&](const std::optional<std::string>& e) { stored = e; });
  EXPECT_EQ(stored, "捕获流错误：device disconnected");
}

TEST(ErrorCallbacks, PoisonedStatisticsLockStoresNothing) {
  EngineStats stats;
  EXPECT_ANY_THROW(stats.error.with_lock([](std::optional<std::string>&) { throw 1; }));
  testing::internal::CaptureStderr();
  output_error_callback(stats, {audio::ErrorKind::StreamInvalidated, "device gone"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[audio] output stream error: device gone\n");
  EXPECT_TRUE(stats.error.poisoned());
}

}  // namespace
}  // namespace zv
