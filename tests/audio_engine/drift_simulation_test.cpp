// Two devices on virtual clocks that differ by a fixed offset, driving the real
// callbacks: the resampler must settle with the ring near half full, with no underrun or
// overrun, and play the captured tone without a single dropped or repeated frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "audio_engine/stream_callbacks.h"
#include "../dsp/dsp_fixture.h"
#include "virtual_clock.h"

namespace zv {
namespace {

// Both clocks of the callbacks at `seconds`.
void set_time(test::VirtualClock& clock, double seconds) {
  clock.now_ms = std::uint64_t(seconds * 1000.0);
  clock.now_ns = std::uint64_t(seconds * 1e9);
}

struct DriftCase {
  unsigned rate;
  std::size_t block;
  double ppm;
};

std::string drift_case_name(const ::testing::TestParamInfo<DriftCase>& info) {
  const DriftCase& c = info.param;
  return std::to_string(c.rate) + "_block" + std::to_string(c.block) + "_" + (c.ppm < 0 ? "minus" : "plus") +
         std::to_string(long(std::fabs(c.ppm))) + "ppm";
}

class DriftSimulation : public ::testing::TestWithParam<DriftCase> {};

TEST_P(DriftSimulation, SettlesNearHalfWithoutUnderOrOverruns) {
  const DriftCase c = GetParam();
  const std::uint64_t ring_floats = std::max<std::uint64_t>(2048, 2 * (c.rate / 25));
  const double ring_frames = double(ring_floats / 2);
  test::VirtualClock clock;
  auto stats = std::make_shared<EngineStats>();
  auto [producer, consumer] = new_sample_ring(ring_floats);
  InputCallbackState input{std::move(producer), stats, 2, false, clock.clock()};
  OutputCallbackState output(test::make_dsp(test::make_params(test::all_stages_off()), float(c.rate)),
                             std::move(consumer), stats, 2, SampleRingProducer{}, clock.clock());

  const double capture_period = double(c.block) / (c.rate * (1.0 + c.ppm * 1e-6));
  const double render_period = double(c.block) / c.rate;
  double capture_at = 0.3 * render_period, render_at = 0.0;
  std::vector<float> captured(2 * c.block), rendered(2 * c.block);
  std::uint64_t capture_frame = 0;
  // The ring's level over the last ten seconds, weighted by how long it held each value.
  double level_area = 0.0, level_span = 0.0, level = 0.0, level_since = 0.0;
  // A 1 kHz tone of amplitude 0.5 moves at most this much between two frames; a dropped,
  // repeated or silent frame jumps further.
  const double max_step = 0.5 * 2.0 * std::numbers::pi * 1000.0 / c.rate * 1.01;
  double worst_step = 0.0;
  bool playing = false;
  float last = 0.0f;
  while (render_at < 60.0) {
    const double t = std::min(capture_at, render_at);
    if (t > 50.0) {
      level_area += level * (t - level_since);
      level_span += t - level_since;
    }
    if (capture_at <= render_at) {
      set_time(clock, capture_at);
      for (std::size_t n = 0; n < c.block; ++n, ++capture_frame) {
        const float s = float(std::sin(2.0 * std::numbers::pi * 1000.0 * double(capture_frame) / c.rate)) * 0.5f;
        captured[2 * n] = s;
        captured[2 * n + 1] = -s;
      }
      input_data_callback(input, captured);
      capture_at += capture_period;
    } else {
      set_time(clock, render_at);
      output_data_callback(output, rendered);
      for (std::size_t n = 0; n < c.block; ++n) {
        if (playing) worst_step = std::max(worst_step, double(std::fabs(rendered[2 * n] - last)));
        playing = playing || rendered[2 * n] != 0.0f;
        last = rendered[2 * n];
      }
      render_at += render_period;
    }
    level = double(output.ring.fill() / 2);
    level_since = t;
  }
  EXPECT_EQ(stats->underruns.load(), 0u);
  EXPECT_EQ(stats->overruns.load(), 0u);
  EXPECT_NEAR(level_area / level_span, 0.5 * ring_frames, 0.05 * ring_frames);
  EXPECT_LT(worst_step, max_step);
}

std::vector<DriftCase> drift_cases() {
  std::vector<DriftCase> cases;
  for (const auto& [rate, block] : {std::pair{44100u, std::size_t(441)}, {48000u, 480}, {48000u, 512}}) {
    for (double ppm : {0.0, 100.0, -100.0, 1000.0, -1000.0, 4000.0, -4000.0}) cases.push_back({rate, block, ppm});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Clocks, DriftSimulation, ::testing::ValuesIn(drift_cases()), drift_case_name);

// How steady the pitch is once settled, on two virtual clocks: the ratio per render
// callback in cents (its spread and its largest step from one callback to the next) and
// the ring's level averaged over time, against half the ring.
struct Wander {
  double sd_cents = 0.0;
  double max_step_cents = 0.0;
  double level_error_frames = 0.0;
};

struct WanderCase {
  std::size_t capture_block;
  std::size_t render_block;
  double ppm;  // the capture clock's offset from the render clock
};

std::string wander_case_name(const ::testing::TestParamInfo<WanderCase>& info) {
  const WanderCase& c = info.param;
  return "capture" + std::to_string(c.capture_block) + "_render" + std::to_string(c.render_block) + "_" +
         (c.ppm < 0 ? "minus" : "plus") + std::to_string(long(std::fabs(c.ppm))) + "ppm";
}

constexpr unsigned kWanderRate = 48000;
constexpr double kWanderRingFrames = 1920.0;
constexpr double kSettled = 60.0, kUntil = 180.0;

double cents(double ratio) { return 1200.0 * std::log2(ratio); }

// Collects the ratio of each callback and the time-weighted level once settled.
struct WanderMeter {
  void ratio(double t, double r) {
    if (t < kSettled) return;
    const double c = cents(r);
    if (count > 0) max_step = std::max(max_step, std::fabs(c - last));
    last = c;
    sum += c;
    squares += c * c;
    ++count;
  }
  // The level the ring holds from the event at `t` (just applied) to the next one.
  void level(double t, double frames) {
    if (t > kSettled && previous_t >= kSettled) {
      area += previous_level * (t - previous_t);
      span += t - previous_t;
    }
    previous_t = t;
    previous_level = frames;
  }
  Wander result() const {
    const double mean = sum / count;
    return {std::sqrt(std::max(0.0, squares / count - mean * mean)), max_step, area / span - 0.5 * kWanderRingFrames};
  }
  double last = 0.0, sum = 0.0, squares = 0.0, max_step = 0.0;
  long count = 0;
  double area = 0.0, span = 0.0, previous_t = 0.0, previous_level = 0.0;
};

// The engine's own callbacks.
Wander engine_wander(const WanderCase& c) {
  test::VirtualClock clock;
  auto stats = std::make_shared<EngineStats>();
  auto [producer, consumer] = new_sample_ring(2 * std::uint64_t(kWanderRingFrames));
  InputCallbackState input{std::move(producer), stats, 2, false, clock.clock()};
  OutputCallbackState output(test::make_dsp(test::make_params(test::all_stages_off()), float(kWanderRate)),
                             std::move(consumer), stats, 2, SampleRingProducer{}, clock.clock());
  const std::vector<float> captured(2 * c.capture_block, 0.25f);
  std::vector<float> rendered(2 * c.render_block);
  const double capture_period = double(c.capture_block) / (kWanderRate * (1.0 + c.ppm * 1e-6));
  const double render_period = double(c.render_block) / kWanderRate;
  double capture_at = 0.37 * render_period, render_at = 0.0;
  WanderMeter meter;
  while (render_at < kUntil) {
    const bool capture = capture_at <= render_at;
    const double t = capture ? capture_at : render_at;
    set_time(clock, t);
    if (capture) {
      input_data_callback(input, captured);
      capture_at += capture_period;
    } else {
      output_data_callback(output, rendered);
      meter.ratio(t, double(output.resampler.ratio));
      render_at += render_period;
    }
    meter.level(t, double(output.ring.fill() / 2));
  }
  EXPECT_EQ(stats->underruns.load(), 0u);
  EXPECT_EQ(stats->overruns.load(), 0u);
  return meter.result();
}

// The plain proportional law on the same clocks: ratio = 1 + 0.01 x (fill - half the ring)
// / ring, clamped to 0.995..1.005, from the fill read at each render callback's start;
// frames read through a fractional read point that advances by the ratio.
Wander proportional_law_wander(const WanderCase& c) {
  const double capture_period = double(c.capture_block) / (kWanderRate * (1.0 + c.ppm * 1e-6));
  const double render_period = double(c.render_block) / kWanderRate;
  double capture_at = 0.37 * render_period, render_at = 0.0;
  double fill = 0.5 * kWanderRingFrames, phase = 0.0;
  WanderMeter meter;
  while (render_at < kUntil) {
    const bool capture = capture_at <= render_at;
    const double t = capture ? capture_at : render_at;
    if (capture) {
      fill += double(c.capture_block);
      capture_at += capture_period;
    } else {
      const double ratio = std::clamp(1.0 + 0.01 * (fill - 0.5 * kWanderRingFrames) / kWanderRingFrames, 0.995, 1.005);
      meter.ratio(t, ratio);
      for (std::size_t n = 0; n < c.render_block; ++n) {
        while (phase >= 1.0) {
          fill -= 1.0;
          phase -= 1.0;
        }
        phase += ratio;
      }
      render_at += render_period;
    }
    meter.level(t, fill);
  }
  return meter.result();
}

class DriftWander : public ::testing::TestWithParam<WanderCase> {};

TEST_P(DriftWander, PitchNoLessSteadyThanTheProportionalLawWithTheLevelWithinAMillisecond) {
  const WanderCase c = GetParam();
  const Wander engine = engine_wander(c);
  const Wander reference = proportional_law_wander(c);
  SCOPED_TRACE("engine: sd " + std::to_string(engine.sd_cents) + " cents, step " +
               std::to_string(engine.max_step_cents) + " cents, level " + std::to_string(engine.level_error_frames) +
               " frames off; proportional law: sd " + std::to_string(reference.sd_cents) + " cents, step " +
               std::to_string(reference.max_step_cents) + " cents, level " +
               std::to_string(reference.level_error_frames) + " frames off");
  EXPECT_LE(engine.sd_cents, reference.sd_cents);
  EXPECT_LE(engine.max_step_cents, reference.max_step_cents);
  // 1 ms at 48 kHz; the proportional law alone leaves a tenth of the ring per 1,000 ppm.
  EXPECT_LE(std::fabs(engine.level_error_frames), 48.0);
}

std::vector<WanderCase> wander_cases() {
  std::vector<WanderCase> cases;
  // A sound server's 5 ms capture fragments against its render requests, equal blocks
  // (whose beat is slowest), and a PipeWire graph's period on both sides.
  for (const auto& [capture, render] : {std::pair<std::size_t, std::size_t>{240, 180}, {480, 480}, {256, 256}}) {
    for (double ppm : {200.0, -200.0, 1000.0, -1000.0}) cases.push_back({capture, render, ppm});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Clocks, DriftWander, ::testing::ValuesIn(wander_cases()), wander_case_name);

// A 48 kHz engine on exact clocks fed a constant level: capture blocks of 480 frames,
// render blocks of 120, as the sound server delivers them. The capture can start before
// the render and can pause for a while; what the render plays is kept.
class ClockedEngine {
 public:
  static constexpr unsigned kRate = 48000;
  static constexpr std::size_t kCaptureBlock = 480;
  static constexpr std::size_t kRenderBlock = 120;
  static constexpr float kLevel = 0.5f;
  static constexpr double kRingFrames = 1920.0;

  ClockedEngine() {
    stats->engineStartMs = 0;
    auto [producer, consumer] = new_sample_ring(2 * std::uint64_t(kRingFrames));
    input =
        std::make_unique<InputCallbackState>(InputCallbackState{std::move(producer), stats, 2, false, clock.clock()});
    output =
        std::make_unique<OutputCallbackState>(test::make_dsp(test::make_params(test::all_stages_off()), float(kRate)),
                                              std::move(consumer), stats, 2, SampleRingProducer{}, clock.clock());
  }

  // Runs both clocks up to `until` seconds; the capture delivers nothing before
  // `capture_from` or inside [pause_from, pause_to), the render nothing before
  // `render_from` or inside [stall_from, stall_to) (a render thread held up by a loaded
  // machine: the device played silence meanwhile and asks on from the present).
  // `on_render` sees the time and the fill read at each render callback's start.
  template <class OnRender>
  void run(double until, OnRender on_render) {
    const std::vector<float> captured(2 * kCaptureBlock, kLevel);
    std::vector<float> rendered(2 * kRenderBlock);
    while (capture_at < until || render_at < until) {
      if (capture_at <= render_at) {
        set_time(clock, capture_at);
        if (capture_at >= capture_from && !(capture_at >= pause_from && capture_at < pause_to)) {
          input_data_callback(*input, captured);
        }
        capture_at += double(kCaptureBlock) / kRate;
      } else {
        set_time(clock, render_at);
        if (render_at >= render_from && !(render_at >= stall_from && render_at < stall_to)) {
          output_data_callback(*output, rendered);
          for (std::size_t n = 0; n < kRenderBlock; ++n) heard.push_back(rendered[2 * n]);
          on_render(render_at, stats->bufferFrames.load());
        }
        render_at += double(kRenderBlock) / kRate;
      }
    }
  }

  double capture_from = 0.0, render_from = 0.0, pause_from = -1.0, pause_to = -1.0, stall_from = -1.0, stall_to = -1.0;
  test::VirtualClock clock;
  std::shared_ptr<EngineStats> stats = std::make_shared<EngineStats>();
  std::unique_ptr<InputCallbackState> input;
  std::unique_ptr<OutputCallbackState> output;
  std::vector<float> heard;  // left channel of everything rendered

 private:
  double capture_at = 0.0, render_at = 0.001;
};

// The mean ring level over each 10 ms (one capture cycle, four render callbacks), from
// the fill read at the callbacks' starts, which is half a render block above the level.
struct CycleMeans {
  void add(double t, std::uint64_t fill) {
    sum += double(fill) - 0.5 * double(ClockedEngine::kRenderBlock);
    if (++count == 4) {
      means.push_back({t, sum / 4.0});
      sum = 0.0;
      count = 0;
    }
  }
  std::vector<std::pair<double, double>> means;
  double sum = 0.0;
  int count = 0;
};

TEST(DriftStartUp, FullRingAtTheRenderStartIsAtItsTargetWithinTwoSeconds) {
  // On the sound server the render stream is first asked for data 1 to 2 s after the
  // capture started, so the ring is full and overrunning when reading starts.
  ClockedEngine e;
  e.render_from = 1.5;
  std::uint64_t overruns_at_start = 0;
  CycleMeans cycles;
  e.run(12.0, [&](double t, std::uint64_t fill) {
    if (overruns_at_start == 0) overruns_at_start = e.stats->overruns.load();
    cycles.add(t, fill);
  });
  EXPECT_GT(overruns_at_start, 0u);
  EXPECT_EQ(e.stats->overruns.load(), overruns_at_start);
  EXPECT_EQ(e.stats->underruns.load(), 0u);
  for (const auto& [t, mean] : cycles.means) {
    if (t < e.render_from + 2.0) continue;
    ASSERT_NEAR(mean, 0.5 * ClockedEngine::kRingFrames, 0.05 * ClockedEngine::kRingFrames) << "at " << t << " s";
  }
  // Once reading started (and the interpolator's few frames of onset from the silence
  // before it were over), the level played on without a gap.
  const auto first = std::find(e.heard.begin(), e.heard.end(), ClockedEngine::kLevel);
  ASSERT_GT(e.heard.end() - first, std::ptrdiff_t(kResamplerTaps));
  EXPECT_TRUE(std::all_of(first + kResamplerTaps, e.heard.end(),
                          [](float v) { return std::fabs(v - ClockedEngine::kLevel) < 1e-5f; }));
}

TEST(DriftRecovery, ACaptureGapIsSilentAsLongAsTheCapturePausedAndPlaysOnAtItsLatency) {
  ClockedEngine e;
  e.pause_from = 5.0;
  e.pause_to = 5.03;  // three capture blocks do not come
  e.run(10.0, [](double, std::uint64_t) {});
  const std::uint64_t underruns = e.stats->underruns.load();
  // The ring held about 20 ms when the capture paused for 30 ms: only the frames that
  // found it empty count.
  EXPECT_GT(underruns, 0.005 * ClockedEngine::kRate);
  EXPECT_LT(underruns, 0.015 * ClockedEngine::kRate);
  // Past the start, what was heard below half the level is the gap. Reading waited for
  // the ring's target to be back before it went on, so the gap lasted as long as the
  // capture paused (to within a render block, the step at which reading can start again,
  // and the interpolator's frames at each of its ends), and the sound went on at the
  // latency it had before.
  const auto first = std::find(e.heard.begin(), e.heard.end(), ClockedEngine::kLevel);
  ASSERT_NE(first, e.heard.end());
  const auto silent = std::count_if(first, e.heard.end(), [](float v) { return v < 0.5f * ClockedEngine::kLevel; });
  EXPECT_NEAR(double(silent), 0.03 * ClockedEngine::kRate,
              double(ClockedEngine::kRenderBlock) + 2.0 * double(kResamplerTaps));
  // All of it in one stretch: playing went on once, and for good.
  const auto gap_begin = std::find_if(first, e.heard.end(), [](float v) { return v < 0.5f * ClockedEngine::kLevel; });
  const auto gap_end =
      std::find_if(gap_begin, e.heard.end(), [](float v) { return v >= 0.5f * ClockedEngine::kLevel; });
  EXPECT_EQ(std::count_if(gap_end, e.heard.end(), [](float v) { return v < 0.5f * ClockedEngine::kLevel; }), 0);
  EXPECT_EQ(e.stats->overruns.load(), 0u);
}

// A render thread held up long enough for the ring to run full, and a capture that
// pauses long enough for it to run dry, once the start has long settled: when the sound
// flows again the engine must play at its own pitch and latency, not steer the
// difference out at up to 0.5 % off pitch for seconds, and not swing past the target and
// back (a tone measured narrowly then reads tens of decibels low, as a 4 kHz tone on the
// headphones did after a burst of overruns). Judged on the mean over each 10 ms cycle of
// the capture: the ring's level and the ratio the frames were read at.
TEST(DriftRecovery, AfterTheRingRanFullOrDryTheFillAndThePitchComeBack) {
  constexpr double half = 0.5 * ClockedEngine::kRingFrames;
  constexpr double at = 30.0;
  const struct Case {
    const char* name;
    double stall, pause;  // seconds the render, or the capture, stops from `at` on
    double back_after;    // seconds after the disturbance's end by which both are back
  } cases[] = {
      // The capture side lets frames go until the ring is at its target again.
      {"render stall of 60 ms", 0.06, 0.0, 0.1},
      // Reading waits until the ring is back at its target, so nothing is steered out and
      // nothing overshoots afterwards.
      {"capture pause of 30 ms", 0.0, 0.03, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClockedEngine e;
    if (c.stall > 0) {
      e.stall_from = at;
      e.stall_to = at + c.stall;
    } else {
      e.pause_from = at;
      e.pause_to = at + c.pause;
    }
    const double over_at = at + c.stall + c.pause, back_at = over_at + c.back_after;
    std::uint64_t overruns_back = 0, underruns_back = 0;
    double ratio_sum = 0.0, worst_fill = 0.0, worst_ratio = 0.0, highest_fill = 0.0;
    int in_cycle = 0;
    CycleMeans cycles;
    e.run(back_at + 15.0, [&](double t, std::uint64_t fill) {
      ratio_sum += double(e.output->resampler.ratio);
      cycles.add(t, fill);
      if (++in_cycle < 4) return;
      in_cycle = 0;
      const double mean_fill = cycles.means.back().second, mean_ratio = ratio_sum / 4.0;
      ratio_sum = 0.0;
      if (t >= over_at) highest_fill = std::max(highest_fill, mean_fill);
      if (t < back_at) {
        overruns_back = e.stats->overruns.load();
        underruns_back = e.stats->underruns.load();
        return;
      }
      worst_fill = std::max(worst_fill, std::fabs(mean_fill - half));
      worst_ratio = std::max(worst_ratio, std::fabs(mean_ratio - 1.0));
    });
    EXPECT_GT(c.stall > 0 ? overruns_back : underruns_back, 0u);
    EXPECT_LT(worst_fill, 0.1 * half);
    // 0.05 %: under a cent, and under a bin of a 0.5 s measurement of a 4 kHz tone.
    EXPECT_LT(worst_ratio, 0.0005);
    // No swing to the other side: a ring that ran dry never comes back overfull.
    if (c.pause > 0) {
      EXPECT_LT(highest_fill, 1.05 * half);
    }
    // And nothing ran over or dry again.
    EXPECT_EQ(e.stats->overruns.load(), overruns_back);
    EXPECT_EQ(e.stats->underruns.load(), underruns_back);
  }
}

}  // namespace
}  // namespace zv
