// The engine's callbacks on two virtual clocks, for five minutes each, over the block
// sizes real devices deliver (a sound server's fragments against its render requests,
// PipeWire's periods, a 44.1 kHz-style 441 against 512) and clock offsets of ±200 and
// ±1,000 ppm, with callbacks on time and with each one up to 2 ms early or late. Audio
// flows from the engine's start, as it does when a game is already playing: the start
// must be clean (no frame missing once reading began, none let go before), the ring's
// level must hold its target once settled, nothing may run dry after the first second,
// and the pitch must stay steady through the jitter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "audio_engine/stream_callbacks.h"
#include "../dsp/dsp_fixture.h"
#include "virtual_clock.h"

namespace zv {
namespace {

constexpr unsigned kRate = 48000;
constexpr double kRingFrames = 1920.0;  // the engine's ring at 48 kHz
constexpr double kToneHz = 1000.0, kToneLevel = 0.5;

void set_time(test::VirtualClock& clock, double seconds) {
  clock.now_ms = std::uint64_t(seconds * 1000.0);
  clock.now_ns = std::uint64_t(seconds * 1e9);
}

double cents(double ratio) { return 1200.0 * std::log2(ratio); }

struct ClockCase {
  std::size_t capture_block;
  std::size_t render_block;
  double ppm;        // the capture clock's offset from the render clock
  double jitter_ms;  // each callback early or late by up to this much
};

std::string clock_case_name(const ::testing::TestParamInfo<ClockCase>& info) {
  const ClockCase& c = info.param;
  return "capture" + std::to_string(c.capture_block) + "_render" + std::to_string(c.render_block) + "_" +
         (c.ppm < 0 ? "minus" : "plus") + std::to_string(long(std::fabs(c.ppm))) + "ppm" +
         (c.jitter_ms > 0 ? "_jitter" + std::to_string(long(c.jitter_ms)) + "ms" : "");
}

void PrintTo(const ClockCase& c, std::ostream* os) {
  *os << c.capture_block << "/" << c.render_block << " frames, " << c.ppm << " ppm, jitter " << c.jitter_ms << " ms";
}

// The times of one stream's callbacks: a device period on its own clock, each call woken
// up to `jitter` seconds early or late, never before the one before it.
class CallbackTimes {
 public:
  CallbackTimes(double first, double period, double jitter, unsigned seed)
      : first_(first), period_(period), jitter_(jitter), random_(seed) {
    advance();
  }
  double next() const { return at_; }
  void advance() {
    const double nominal = first_ + double(count_++) * period_;
    const double late = jitter_ > 0 ? std::uniform_real_distribution<double>(-jitter_, jitter_)(random_) : 0.0;
    at_ = std::max(at_, nominal + late);
  }

 private:
  double first_, period_, jitter_;
  std::mt19937 random_;
  long count_ = 0;
  double at_ = 0.0;
};

// What a run shows, from the times of `Span` on.
struct Following {
  double worst_level_frames = 0.0;  // largest |1 s mean of the ring's level - half the ring|
  double pitch_sd_cents = 0.0, pitch_peak_to_peak_cents = 0.0, pitch_max_step_cents = 0.0;
  double pitch_mean_cents = 0.0;
  std::uint64_t underruns = 0, overruns = 0;
  std::size_t jumps = 0;            // output steps the tone cannot make: a frame missing, dropped or repeated
  std::size_t longest_silence = 0;  // frames, from 1 s on
  // With a stall: the pitch's largest distance from its mean before the stall, from the
  // stall's end on, and the underruns counted by 50 ms after it.
  double bend_cents = 0.0;
  std::uint64_t underruns_by_resume = 0;
  std::uint64_t stalled_frames = 0;  // what the capture device lost
};

// When each figure is taken from, and a capture stall (none when `stall_to` is not past
// `stall_from`).
struct Span {
  double level_from = 30.0, pitch_from = 60.0, until = 300.0;
  double stall_from = 0.0, stall_to = 0.0;
};

// The ratio of each render callback in a stretch of time, in cents.
struct PitchMeter {
  void add(double ratio) {
    const double c = cents(ratio);
    if (count > 0) max_step = std::max(max_step, std::fabs(c - last));
    low = count > 0 ? std::min(low, c) : c;
    high = count > 0 ? std::max(high, c) : c;
    last = c;
    sum += c;
    squares += c * c;
    ++count;
  }
  void into(Following& f) const {
    const double mean = sum / double(count);
    f.pitch_mean_cents = mean;
    f.pitch_sd_cents = std::sqrt(std::max(0.0, squares / double(count) - mean * mean));
    f.pitch_peak_to_peak_cents = high - low;
    f.pitch_max_step_cents = max_step;
  }
  double last = 0.0, low = 0.0, high = 0.0, sum = 0.0, squares = 0.0, max_step = 0.0;
  long count = 0;
};

// The ring's level, weighted by how long it held each value, averaged over each second
// from `from` on.
struct LevelMeter {
  explicit LevelMeter(double start) : from(start) {}
  void hold(double t, double frames) {
    if (since >= from) {
      const long second = long(since - from);
      if (second != current) {
        if (span > 0) worst = std::max(worst, std::fabs(area / span - 0.5 * kRingFrames));
        current = second;
        area = span = 0.0;
      }
      area += level * (t - since);
      span += t - since;
    }
    since = t;
    level = frames;
  }
  double from, since = 0.0, level = 0.0, area = 0.0, span = 0.0, worst = 0.0;
  long current = -1;
};

Following follow_clocks(const ClockCase& c, const Span& span = {}) {
  test::VirtualClock clock;
  auto stats = std::make_shared<EngineStats>();
  stats->engineStartMs = 0;
  auto [producer, consumer] = new_sample_ring(2 * std::uint64_t(kRingFrames));
  InputCallbackState input{std::move(producer), stats, 2, false, clock.clock()};
  OutputCallbackState output(test::make_dsp(test::make_params(test::all_stages_off()), float(kRate)),
                             std::move(consumer), stats, 2, SampleRingProducer{}, clock.clock());
  const double jitter = c.jitter_ms * 1e-3;
  const double render_period = double(c.render_block) / kRate;
  CallbackTimes capture(0.37 * render_period, double(c.capture_block) / (kRate * (1.0 + c.ppm * 1e-6)), jitter, 1);
  CallbackTimes render(0.0, render_period, jitter, 2);
  std::vector<float> captured(2 * c.capture_block), rendered(2 * c.render_block);
  // A tone moves at most this much from one frame to the next (read at any point between
  // frames); a frame missing, dropped or repeated jumps further.
  const double max_step = kToneLevel * 2.0 * std::numbers::pi * kToneHz / kRate * 1.02;
  // One period of the tone (48 frames), computed once.
  std::vector<float> tone(std::size_t(kRate / kToneHz));
  for (std::size_t n = 0; n < tone.size(); ++n) {
    tone[n] = float(kToneLevel * std::sin(2.0 * std::numbers::pi * kToneHz * double(n) / kRate));
  }
  std::uint64_t capture_frame = 0;
  // Counted from the interpolator's onset on: its first frames weigh the silence before.
  std::size_t since_onset = 0, silence = 0;
  float last = 0.0f;
  Following f;
  PitchMeter pitch, after_stall;
  LevelMeter level(span.level_from);
  const bool stall = span.stall_to > span.stall_from;
  while (render.next() < span.until) {
    const bool is_capture = capture.next() <= render.next();
    const double t = is_capture ? capture.next() : render.next();
    set_time(clock, t);
    if (is_capture) {
      // A stalled capture device delivers nothing and loses what it would have taken in.
      const bool stalled = t >= span.stall_from && t < span.stall_to;
      for (std::size_t n = 0; n < c.capture_block; ++n, ++capture_frame) {
        const float s = tone[capture_frame % tone.size()];
        captured[2 * n] = s;
        captured[2 * n + 1] = -s;
      }
      if (!stalled) input_data_callback(input, captured);
      if (stalled) f.stalled_frames += c.capture_block;
      capture.advance();
    } else {
      output_data_callback(output, rendered);
      const double ratio = double(output.resampler.ratio);
      if (t >= span.pitch_from && (!stall || t < span.stall_from)) pitch.add(ratio);
      // The ratio a waiting resampler reports is not played.
      if (stall && t >= span.stall_to && output.resampler.primed) after_stall.add(ratio);
      if (stall && t < span.stall_to + 0.05) f.underruns_by_resume = stats->underruns.load();
      for (std::size_t n = 0; n < c.render_block; ++n) {
        const float v = rendered[2 * n];
        // Once the interpolator's onset is over, and past a stall's own gap and onset.
        const bool judged = since_onset > kResamplerTaps && (t < span.stall_from || t >= span.stall_to + 0.1);
        if (judged && std::fabs(v - last) > max_step) ++f.jumps;
        if (since_onset > 0 || v != 0.0f) ++since_onset;
        silence = v == 0.0f ? silence + 1 : 0;
        if (t >= 1.0) f.longest_silence = std::max(f.longest_silence, silence);
        last = v;
      }
      render.advance();
    }
    level.hold(t, double(output.ring.fill() / 2));
  }
  f.worst_level_frames = level.worst;
  pitch.into(f);
  if (stall) {
    f.bend_cents = std::max(after_stall.high - f.pitch_mean_cents, f.pitch_mean_cents - after_stall.low);
  }
  f.underruns = stats->underruns.load();
  f.overruns = stats->overruns.load();
  return f;
}

class ClockFollowing : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockFollowing, LevelHoldsItsTargetWithoutDropoutsAndThePitchStaysSteady) {
  const ClockCase c = GetParam();
  const Following f = follow_clocks(c);
  const std::string figures =
      "level off by at most " + std::to_string(f.worst_level_frames) + " frames after 30 s; pitch sd " +
      std::to_string(f.pitch_sd_cents) + " cents, " + std::to_string(f.pitch_peak_to_peak_cents) +
      " cents peak to peak, step " + std::to_string(f.pitch_max_step_cents) + " cents after 60 s; underruns " +
      std::to_string(f.underruns) + ", overruns " + std::to_string(f.overruns) + ", jumps " + std::to_string(f.jumps);
  std::printf("%s: %s\n", clock_case_name({c, 0}).c_str(), figures.c_str());
  SCOPED_TRACE(figures);
  // 1 ms at 48 kHz.
  EXPECT_LE(f.worst_level_frames, 48.0);
  EXPECT_EQ(f.underruns, 0u);
  // Nothing let go at the start either: those frames are a gap as much as missing ones.
  EXPECT_EQ(f.overruns, 0u);
  EXPECT_EQ(f.jumps, 0u);
  EXPECT_LE(f.pitch_peak_to_peak_cents, 0.5);
}

std::vector<ClockCase> clock_cases() {
  std::vector<ClockCase> cases;
  const std::pair<std::size_t, std::size_t> blocks[] = {{480, 480},  {1024, 256}, {960, 480},
                                                        {256, 1024}, {441, 512},  {240, 180}};
  for (const auto& [capture, render] : blocks) {
    for (double ppm : {200.0, -200.0, 1000.0, -1000.0}) {
      for (double jitter_ms : {0.0, 2.0}) cases.push_back({capture, render, ppm, jitter_ms});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Clocks, ClockFollowing, ::testing::ValuesIn(clock_cases()), clock_case_name);

// A capture device that stalls for 200 ms once the steering has settled: the ring runs
// dry, and reading waits until the ring is back at its target before it goes on. The
// sound then goes on at the pitch and the latency it had: nothing is steered out, so the
// ratio stays within its wander and the fill does not overshoot, and nothing runs dry
// again. The gap lasts as long as the stall.
class DryRing : public ::testing::TestWithParam<ClockCase> {};

TEST_P(DryRing, ComesBackAtItsPitchAndLatencyWithoutASecondDropout) {
  const ClockCase c = GetParam();
  Span span;
  span.pitch_from = 30.0;  // the pitch before the stall
  span.stall_from = 40.0;
  span.stall_to = 40.2;
  span.level_from = span.stall_to + 1.0;
  span.until = 70.0;
  const Following f = follow_clocks(c, span);
  const double gap_ms = double(f.longest_silence) / kRate * 1e3;
  const std::string figures =
      "pitch within " + std::to_string(f.bend_cents) + " cents of its mean before the stall; level off by at most " +
      std::to_string(f.worst_level_frames) + " frames from 1 s after it; gap " + std::to_string(gap_ms) + " ms for " +
      std::to_string(double(f.stalled_frames) / kRate * 1e3) + " ms lost; underruns " +
      std::to_string(f.underruns_by_resume) + " by the resume, " + std::to_string(f.underruns) + " in all; jumps " +
      std::to_string(f.jumps);
  std::printf("%s: %s\n", clock_case_name({c, 0}).c_str(), figures.c_str());
  SCOPED_TRACE(figures);
  EXPECT_GT(f.underruns_by_resume, 0u);
  EXPECT_EQ(f.underruns, f.underruns_by_resume);
  EXPECT_EQ(f.overruns, 0u);
  EXPECT_EQ(f.jumps, 0u);
  // Reading starts again on the fill one callback sees, which carries the callbacks'
  // lateness (96 frames per ms); the steering takes that out at its own pace, the pitch
  // moving by up to a cent meanwhile.
  EXPECT_LE(f.bend_cents, 0.5 + 0.5 * c.jitter_ms);
  EXPECT_LE(f.worst_level_frames, 48.0 + 96.0 * c.jitter_ms);
  // As long as what the capture lost, to within a render block and the callbacks' lateness.
  EXPECT_NEAR(gap_ms, double(f.stalled_frames) / kRate * 1e3,
              double(c.render_block) / kRate * 1e3 + 2.0 * c.jitter_ms + 1.0);
}

std::vector<ClockCase> dry_ring_cases() {
  std::vector<ClockCase> cases;
  for (const ClockCase& c : clock_cases()) {
    if (std::fabs(c.ppm) == 1000.0) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Clocks, DryRing, ::testing::ValuesIn(dry_ring_cases()), clock_case_name);

}  // namespace
}  // namespace zv
