/*
 * Tests the path from tap frames in a sample ring to the spectrum the page receives. Most tests
 * push synthetic blocks and call analyze_next_block directly, which makes smoothing, clamping and
 * the peak predictable block by block. Others cover the wait calculation, the analyzer thread with
 * its stop flag, publishing through a poisoned lock and the conversion to the page record. The
 * smoothing state lives in the analyzer, so tests that need a first block create a new one.
 */
#include "analyzer/spectrum_analyzer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <thread>

namespace zv {
namespace {

// At this rate the test tones fall exactly on bins of a 2048-sample block: 1500 Hz on bin 64 and
// 3000 Hz on bin 128.
constexpr float kRate = 48000.0f;

// Pushes one block of tap frames: input left, input right, output left, output right.
void push_block(SampleRingProducer& tap, float input_amplitude, float output_amplitude, double frequency = 1500.0) {
  for (std::size_t n = 0; n < kAnalyzerBlock; ++n) {
    const float s = float(std::sin(2.0 * std::numbers::pi * frequency * double(n) / kRate));
    // The right channels hold constants that differ from the left. The silence test still expects
    // the floor, so it would fail if the analyzer read or mixed in the right side.
    const float frame[4] = {input_amplitude * s, 0.7f, output_amplitude * s, -0.7f};
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(tap.push_frame(frame, 4));
  }
}

// Inverts the band layout, where edge b lies at 20 * 1000^(b / 256) Hz. For 1500 Hz the result is
// 160.005, so band 160; for 3000 Hz it is 185.69, so band 185.
std::size_t band_of(double frequency) {
  return std::size_t(std::floor(256.0 * std::log(frequency / 20.0) / std::log(1000.0)));
}

TEST(SpectrumAnalyzer, WaitsForAWholeBlockAndTakesNothingMeanwhile) {
  auto [tap, consumer] = new_sample_ring(kAnalyzerTapFloats);
  SpectrumAnalyzer analyzer(kRate);
  SpectrumBands out = default_spectrum_bands();
  // One frame short of a block, the largest amount that must still be refused.
  for (std::size_t n = 0; n < kAnalyzerBlock - 1; ++n) {
    const float frame[4] = {0, 0, 0, 0};
    tap.push_frame(frame, 4);
  }
  EXPECT_FALSE(analyzer.analyze_next_block(consumer, out));
  // Fill counts floats, four per frame. An unchanged fill shows that the refused call left the
  // partial block for the next attempt.
  EXPECT_EQ(consumer.fill(), (kAnalyzerBlock - 1) * 4);
  EXPECT_FALSE(out.running);
}

TEST(SpectrumAnalyzer, SilenceGivesFloorZeroDifferenceAndFloorPeak) {
  auto [tap, consumer] = new_sample_ring(kAnalyzerTapFloats);
  SpectrumAnalyzer analyzer(kRate);
  SpectrumBands out = default_spectrum_bands();
  push_block(tap, 0.0f, 0.0f);
  ASSERT_TRUE(analyzer.analyze_next_block(consumer, out));
  for (std::size_t l = 0; l < kSpectrumBands; ++l) {
    EXPECT_EQ(out.input[l], -120.0f);
    EXPECT_EQ(out.output[l], -120.0f);
    // Both sides sit at the floor, so their difference is 0, unlike the -120 of the default bands.
    EXPECT_EQ(out.difference[l], 0.0f);
  }
  EXPECT_EQ(out.peakDb, -120.0f);
  EXPECT_EQ(out.sampleRate, kRate);
  EXPECT_TRUE(out.running);
}

TEST(SpectrumAnalyzer, FirstBlockIsUnsmoothedThenEachMovesAThirdOfTheWay) {
  auto [tap, consumer] = new_sample_ring(kAnalyzerTapFloats);
  SpectrumAnalyzer analyzer(kRate);
  SpectrumBands out = default_spectrum_bands();
  const std::size_t band = band_of(1500.0);
  push_block(tap, 0.5f, 0.5f);
  ASSERT_TRUE(analyzer.analyze_next_block(consumer, out));
  const float loud = out.output[band];
  // A clearly loud start leaves a long way to fall, so the smoothing steps below are easy to tell
  // apart.
  EXPECT_GT(loud, -20.0f);
  float expected = loud;
  for (int step = 0; step < 3; ++step) {
    push_block(tap, 0.0f, 0.0f);
    ASSERT_TRUE(analyzer.analyze_next_block(consumer, out));
    // The new level weighs 0.32 and the previous result 0.68, applied in decibels. Starting from
    // -9 dB, silence gives -38.4 - 6.1 = -44.5, then -38.4 - 30.3 = -68.7. The input side follows
    // the same values because both amplitudes were equal.
    expected = -120.0f * 0.32f + expected * 0.68f;
    EXPECT_NEAR(out.output[band], expected, 1e-4) << step;
    EXPECT_NEAR(out.input[band], expected, 1e-4) << step;
  }
}

TEST(SpectrumAnalyzer, DifferenceIsClampedAndPeakIsTheLoudestOutputBand) {
  const struct {
    // The raw differences are 20 * log10(output / input): +20 dB is cut to 12, -80 dB is cut to
    // -60, and half the amplitude passes through as -6.02.
    float input_amplitude, output_amplitude, expected_difference;
  } cases[] = {{0.05f, 0.5f, 12.0f}, {0.5f, 0.00005f, -60.0f}, {0.5f, 0.25f, -6.02f}};
  for (const auto& c : cases) {
    // A new ring and analyzer for each case keep the previous case's levels out of the smoothing.
    auto [tap, consumer] = new_sample_ring(kAnalyzerTapFloats);
    SpectrumAnalyzer analyzer(kRate);
    SpectrumBands out = default_spectrum_bands();
    push_block(tap, c.input_amplitude, c.output_amplitude, 3000.0);
    ASSERT_TRUE(analyzer.analyze_next_block(consumer, out));
    const std::size_t band = band_of(3000.0);
    EXPECT_NEAR(out.difference[band], c.expected_difference, 0.05) << c.output_amplitude;
    EXPECT_EQ(out.peakDb, *std::max_element(out.output.begin(), out.output.end()));
  }
}

// How long a short tap is slept on: whole 8 ms steps until the missing frames are due.
TEST(SpectrumAnalyzer, SleepsUntilTheMissingFramesAreDueInWholeSteps) {
  using std::chrono::milliseconds;
  constexpr std::uint64_t kBlockFloats = kAnalyzerBlock * kTapFrameFloats;
  struct Case {
    std::uint64_t tap_floats;
    float rate;
    milliseconds wait;
  };
  // The expected wait is the missing frames divided by the rate, rounded up to 8 ms steps and held
  // between one and eight steps. At 44100 Hz a whole block is 5.8 steps, so six.
  const Case cases[] = {
      {0, 48000.0f, milliseconds(48)},                                         // 42.7 ms missing: the 6th step
      {0, 44100.0f, milliseconds(48)},                                         // 46.4 ms
      {0, 96000.0f, milliseconds(24)},                                         // 21.3 ms
      {kBlockFloats - kTapFrameFloats, 48000.0f, milliseconds(8)},             // one frame: one step
      {kBlockFloats / 2, 48000.0f, milliseconds(24)},                          // 1024 frames, 21.3 ms
      {(kAnalyzerBlock - 512) * kTapFrameFloats, 48000.0f, milliseconds(16)},  // 512 frames missing, 10.7 ms: two steps
      {0, 8000.0f, milliseconds(64)},                                          // 256 ms missing: at most eight steps
      {kBlockFloats, 48000.0f, milliseconds(8)},                               // a whole block that could not be read
      {0, 0.0f, milliseconds(8)},                                              // no rate: the plain poll
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tap_wait(c.tap_floats, c.rate), c.wait) << c.tap_floats << " floats at " << c.rate << " Hz";
  }
}

TEST(SpectrumAnalyzer, ThreadPublishesAndClearsRunningWhenStopped) {
  SharedSpectrum spectrum(default_spectrum_bands());
  auto [tap, consumer] = new_sample_ring(kAnalyzerTapFloats);
  std::atomic<bool> stop{false};
  // The consumer moves into the thread, which becomes its only reader; mutable lets the lambda
  // move it on. The spectrum and the stop flag are used by reference and must outlive the thread.
  std::thread analyzer([&, c = std::move(consumer)]() mutable { run_analyzer(std::move(c), spectrum, kRate, stop); });
  push_block(tap, 0.5f, 0.5f);
  bool running = false;
  // Polls for about two seconds at most, so a thread that publishes nothing fails the test instead
  // of hanging it.
  for (int wait = 0; wait < 400 && !running; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    spectrum.with_lock([&](const SpectrumBands& s) { running = s.running; });
  }
  ASSERT_TRUE(running);
  stop = true;
  // Joining before the last read ensures that the thread's final update is already in place.
  analyzer.join();
  SpectrumBands last;
  spectrum.with_lock([&](const SpectrumBands& s) { last = s; });
  EXPECT_FALSE(last.running);
  EXPECT_EQ(last.sampleRate, kRate);
  EXPECT_GT(last.output[band_of(1500.0)], -20.0f);  // the values stay
}

TEST(SpectrumBands, PoisonedLockDropsPublicationsAndKeepsRunning) {
  SharedSpectrum spectrum(default_spectrum_bands());
  SpectrumBands published = default_spectrum_bands();
  published.running = true;
  publish_spectrum(spectrum, published);
  // An exception thrown while the lock is held marks it as poisoned and still reaches the caller.
  EXPECT_THROW(spectrum.with_lock([](SpectrumBands&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  published.peakDb = 3.0f;
  // Neither this call nor the next may throw on the poisoned lock, and neither may clear the mark.
  publish_spectrum(spectrum, published);
  clear_spectrum_running(spectrum);
  EXPECT_TRUE(spectrum.poisoned());
}

TEST(SpectrumBands, ConvertsToThePageRecord) {
  SpectrumBands bands = default_spectrum_bands();
  // Different bands are set in each array, including the last one, so swapped arrays or a
  // shortened copy would show.
  bands.output[7] = -3.5f;
  bands.difference[255] = 12.0f;
  bands.sampleRate = 44100.0f;
  bands.peakDb = -3.5f;
  bands.running = true;
  const SpectrumSnapshot snapshot = to_spectrum_snapshot(bands);
  ASSERT_EQ(snapshot.input.size(), kSpectrumBands);
  ASSERT_EQ(snapshot.output.size(), kSpectrumBands);
  ASSERT_EQ(snapshot.difference.size(), kSpectrumBands);
  EXPECT_EQ(snapshot.output[7], -3.5f);
  EXPECT_EQ(snapshot.difference[255], 12.0f);
  EXPECT_EQ(snapshot.input[0], -120.0f);
  EXPECT_EQ(snapshot.sampleRate, 44100.0f);
  EXPECT_EQ(snapshot.peakDb, -3.5f);
  EXPECT_TRUE(snapshot.running);
}

// The difference also starts at -120 here; it becomes 0 only once a silent block has been
// analysed.
TEST(SpectrumBands, DefaultIsSilentAndNotRunning) {
  const SpectrumBands d = default_spectrum_bands();
  for (std::size_t l = 0; l < kSpectrumBands; ++l) {
    EXPECT_EQ(d.input[l], -120.0f);
    EXPECT_EQ(d.output[l], -120.0f);
    EXPECT_EQ(d.difference[l], -120.0f);
  }
  EXPECT_EQ(d.sampleRate, 0.0f);
  EXPECT_EQ(d.peakDb, -120.0f);
  EXPECT_FALSE(d.running);
}

}  // namespace
}  // namespace zv
