// Each figure is also given as a share of real time at 48 kHz stereo: the time the work
// takes against the duration of the audio it serves.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "analyzer/spectrum_analyzer.h"
#include "bench_figures.h"
#include "dsp/settings_to_params.h"
#include "audio_engine/stream_callbacks.h"
#include "dsp/fir_filter.h"
#include "eq_fir/min_phase_fir.h"

#if defined(ZV_BENCH_ZITA)
#include <sched.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <zita-convolver.h>
#endif

namespace zv {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 480;

using Clock = std::chrono::steady_clock;

void report_share(benchmark::State& state, double busy_seconds, double audio_seconds_per_iteration) {
  const double per_iteration = busy_seconds / double(state.iterations());
  state.counters["ms_per_op"] = per_iteration * 1e3;
  state.counters["realtime_pct"] = per_iteration / audio_seconds_per_iteration * 100.0;
}

std::vector<EqPoint> footsteps_curve() {
  std::vector<float> gains;
  for (float f : kDefaultEqFrequencies) {
    const double octaves = std::log2(f / 2500.0);
    gains.push_back(float(6.0 * std::exp(-octaves * octaves / 2.0) - 3.0));
  }
  return build_eq_points_from({}, gains);
}

// One render callback of 480 frames with every stage on and the analyser tap fed; with
// argument 1 every block starts with a parameter update, the cost of a slider move to the
// render thread: the FIR design runs before, untimed, on a thread of its own, as the
// update command does on its; the callback takes the new taps and rebuilds the rest.
void BM_RenderBlock(benchmark::State& state) {
  const bool rebuild_each_block = state.range(0) == 1;
  ScalarParams p;
  p.gateEnabled = true;
  p.gateThresholdDb = -60.0f;
  p.outputGainEnabled = true;
  auto params = std::make_shared<EngineParams>();
  params->scalars.with_lock([&](ScalarParams& s) { s = p; });
  params->eqPoints.with_lock([](std::vector<EqPoint>& points) { points = footsteps_curve(); });
  auto stats = std::make_shared<EngineStats>();
  auto [producer, consumer] = new_sample_ring(3840);
  auto [tap_producer, tap_consumer] = new_sample_ring(kAnalyzerTapFloats);
  InputCallbackState input{std::move(producer), stats, 2};
  DspState dsp(params, float(kRate));
  rebuild_dsp(dsp, true);
  OutputCallbackState output(std::move(dsp), std::move(consumer), stats, 2, std::move(tap_producer));

  // The updating thread designs when asked and says when it is done.
  std::binary_semaphore design_asked(0), design_done(0);
  std::atomic<bool> finished{false};
  std::thread updater([&] {
    for (;;) {
      design_asked.acquire();
      if (finished.load()) return;
      publish_eq_curve(*params, footsteps_curve(), float(kRate));
      params->version.fetch_add(1);
      design_done.release();
    }
  });

  std::vector<float> captured(2 * kBlock), rendered(2 * kBlock);
  std::uint64_t frame = 0;
  std::vector<float> drained(4);
  double busy = 0.0;
  for (auto _ : state) {
    for (std::size_t n = 0; n < kBlock; ++n, ++frame) {
      captured[2 * n] = float(0.3 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(frame) / kRate));
      captured[2 * n + 1] = float(0.3 * std::sin(2.0 * std::numbers::pi * 2000.0 * double(frame) / kRate));
    }
    input_data_callback(input, captured);
    if (rebuild_each_block) {
      design_asked.release();
      design_done.acquire();
    }
    const auto start = Clock::now();
    output_data_callback(output, rendered);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    busy += seconds;
    while (tap_consumer.pop_frame(drained.data(), 4)) {
    }
    benchmark::DoNotOptimize(rendered.data());
  }
  finished = true;
  design_asked.release();
  updater.join();
  report_share(state, busy, double(kBlock) / kRate);
}
BENCHMARK(BM_RenderBlock)->ArgName("rebuild")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Each iteration fills left and right with the next frames of a 1 kHz tone (its inverse
// on the right), untimed, then times `work` on them; answers the seconds it took in all.
template <typename Work>
double time_on_tone(benchmark::State& state, std::vector<float>& left, std::vector<float>& right, Work work) {
  std::uint64_t frame = 0;
  double busy = 0.0;
  for (auto _ : state) {
    for (std::size_t n = 0; n < left.size(); ++n, ++frame) {
      left[n] = float(0.3 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(frame) / kRate));
      right[n] = -left[n];
    }
    const auto start = Clock::now();
    work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    busy += seconds;
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  return busy;
}

// The equaliser's FIR alone over a 480-frame block: the partitioned form the engine runs,
// over the whole block at once as the chain hands it over (argument 0), and the direct
// form it replaced, frame by frame (argument 1). The input is made before the clock
// starts, so only the filter is timed.
void BM_FirBlock(benchmark::State& state) {
  const bool direct_form = state.range(0) == 1;
  FirKernel kernel;
  FirDesignWork work;
  design_fir_kernel(footsteps_curve(), float(kRate), work, kernel);
  FirFilter partitioned;
  DirectFormFir direct;
  partitioned.use(kernel);
  direct.use(kernel);
  std::vector<float> left(kBlock), right(kBlock);
  const double busy = time_on_tone(state, left, right, [&] {
    if (direct_form) {
      for (std::size_t n = 0; n < kBlock; ++n) direct.process(left[n], right[n]);
    } else {
      partitioned.process_block(left.data(), right.data(), kBlock);
    }
  });
  report_share(state, busy, double(kBlock) / kRate);
}
BENCHMARK(BM_FirBlock)->ArgName("direct_form")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

#if defined(ZV_BENCH_ZITA)
// The equaliser's FIR beside zita-convolver in one run, the same 2048 taps on both
// channels: the engine's filter as the chain hands it over (render callbacks of 480
// frames in stretches of kDspChunk), zita-convolver at its best for the same latency:
// vector mode, FFTW plans measured, a quantum and minimum partition of 128 frames (it
// answers within the period: its output matches the direct sum at 0 frames). Given the
// matrix's true density (two of its four paths) zita-convolver keeps sixteen partitions
// of 128 whatever maximum partition it is allowed; with a density of 1 it moves the
// later taps to longer partitions (256 or 512) on threads of its own, which are arms
// here too. So every arm is timed by the processor time of the whole process, not by the
// wall clock of the calling thread. Each round runs every arm over the same length of a
// tone, the order reversed from one round to the next; the figures are the medians over
// the rounds of each arm's share of a core and of the paired ratios ours / zita. Each
// filter is first checked against a direct sum in double precision; a zita-convolver
// arm that is off it is left out of the rounds, its error reported.
constexpr std::size_t kZitaQuantum = 128;
constexpr std::size_t kZitaRounds = 21;
constexpr std::size_t kZitaFramesPerRound = 5 * 48000;
struct ZitaLayout {
  unsigned max_part;
  float density;
};
constexpr std::array<ZitaLayout, 3> kZitaLayouts = {{{128, 0.5f}, {256, 1.0f}, {512, 1.0f}}};

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

using bench::load_average;
using bench::median;

// One filter under test: takes `frames` frames of both channels in place.
class FirArm {
 public:
  virtual ~FirArm() = default;
  virtual void run(float* left, float* right, std::size_t frames) = 0;
};

class OursArm final : public FirArm {
 public:
  explicit OursArm(const FirKernel& kernel) { fir_.use(kernel); }
  void run(float* left, float* right, std::size_t frames) override {
    for (std::size_t at = 0; at < frames; at += kBlock) {
      const std::size_t callback = std::min(kBlock, frames - at);
      for (std::size_t done = 0; done < callback; done += kDspChunk) {
        const std::size_t stretch = std::min(kDspChunk, callback - done);
        fir_.process_block(left + at + done, right + at + done, stretch);
      }
    }
  }

 private:
  FirFilter fir_;
};

class ZitaArm final : public FirArm {
 public:
  ZitaArm(const FirKernel& kernel, ZitaLayout layout) {
    convolver_.set_options(Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE);
    float* taps = const_cast<float*>(kernel.taps.data());
    ok_ = convolver_.configure(2, 2, kFirTaps, kZitaQuantum, kZitaQuantum, layout.max_part, layout.density) == 0 &&
          convolver_.impdata_create(0, 0, 1, taps, 0, int(kFirTaps)) == 0 &&
          convolver_.impdata_create(1, 1, 1, taps, 0, int(kFirTaps)) == 0 &&
          convolver_.start_process(0, SCHED_OTHER) == 0;
  }
  ~ZitaArm() override {
    convolver_.stop_process();
    convolver_.cleanup();
  }
  bool ok() const { return ok_; }
  // In whole periods; `frames` is a multiple of the quantum.
  void run(float* left, float* right, std::size_t frames) override {
    for (std::size_t at = 0; at < frames; at += kZitaQuantum) {
      std::copy_n(left + at, kZitaQuantum, convolver_.inpdata(0));
      std::copy_n(right + at, kZitaQuantum, convolver_.inpdata(1));
      convolver_.process(true);
      std::copy_n(convolver_.outdata(0), kZitaQuantum, left + at);
      std::copy_n(convolver_.outdata(1), kZitaQuantum, right + at);
    }
  }

 private:
  Convproc convolver_;
  bool ok_ = false;
};

// The largest difference from the direct sum in double precision over noise on the left
// and impulses on the right, output and input at the same frame.
double worst_against_direct_sum(FirArm& arm, const FirKernel& kernel) {
  constexpr std::size_t frames = 4 * kFirTaps;
  std::vector<float> left(frames), right(frames, 0.0f);
  std::uint32_t seed = 12345;
  for (float& v : left) {
    seed = seed * 1664525u + 1013904223u;
    v = float(double(seed >> 8) / double(1u << 24) * 2.0 - 1.0);
  }
  for (std::size_t at : {std::size_t(0), std::size_t(200), std::size_t(3000)}) right[at] = 1.0f;
  std::vector<float> out_left = left, out_right = right;
  arm.run(out_left.data(), out_right.data(), frames);
  double worst = 0.0;
  for (std::size_t n = 0; n < frames; ++n) {
    double l = 0.0, r = 0.0;
    for (std::size_t i = 0; i < kFirTaps && i <= n; ++i) {
      l += double(kernel.taps[i]) * left[n - i];
      r += double(kernel.taps[i]) * right[n - i];
    }
    worst = std::max({worst, std::fabs(out_left[n] - l), std::fabs(out_right[n] - r)});
  }
  return worst;
}

void BM_FirBesideZita(benchmark::State& state) {
  FirKernel kernel;
  FirDesignWork work;
  design_fir_kernel(footsteps_curve(), float(kRate), work, kernel);
  std::vector<std::unique_ptr<FirArm>> arms;
  std::vector<std::string> names = {"ours"};
  {
    OursArm check(kernel);
    const double worst = worst_against_direct_sum(check, kernel);
    if (!(worst < 1e-5)) return state.SkipWithError(("ours is off the direct sum by " + std::to_string(worst)).c_str());
  }
  arms.push_back(std::make_unique<OursArm>(kernel));
  std::vector<unsigned> max_parts = {0};
  for (const ZitaLayout& layout : kZitaLayouts) {
    auto arm = std::make_unique<ZitaArm>(kernel, layout);
    if (!arm->ok()) return state.SkipWithError("zita-convolver refused the configuration");
    const std::string name = "zita" + std::to_string(layout.max_part);
    const double worst = worst_against_direct_sum(*arm, kernel);
    if (!(worst < 1e-5)) {
      state.counters[name + "_off_by"] = worst;
      continue;
    }
    arms.push_back(std::move(arm));
    names.push_back(name);
    max_parts.push_back(layout.max_part);
  }
  if (arms.size() == 1) return state.SkipWithError("no zita-convolver arm matched the direct sum");

  // Each arm plays its own copy of the tone on, so every one sees a continuous signal.
  std::vector<std::uint64_t> next_frame(arms.size(), 0);
  std::vector<float> left(kZitaFramesPerRound), right(kZitaFramesPerRound);
  auto play = [&](std::size_t a) {
    for (std::size_t n = 0; n < left.size(); ++n, ++next_frame[a]) {
      left[n] = float(0.3 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(next_frame[a]) / kRate));
      right[n] = -left[n];
    }
    const double start = process_cpu_seconds();
    arms[a]->run(left.data(), right.data(), left.size());
    const double seconds = process_cpu_seconds() - start;
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    return seconds;
  };
  for (std::size_t a = 0; a < arms.size(); ++a) play(a);  // warm-up, untimed

  const double load_before = load_average();
  std::vector<std::vector<double>> share(arms.size()), ratio(arms.size());
  for (auto _ : state) {
    for (std::size_t round = 0; round < kZitaRounds; ++round) {
      std::vector<double> seconds(arms.size());
      for (std::size_t k = 0; k < arms.size(); ++k) {
        const std::size_t a = round % 2 == 0 ? k : arms.size() - 1 - k;
        seconds[a] = play(a);
      }
      const double audio = double(kZitaFramesPerRound) / kRate;
      for (std::size_t a = 0; a < arms.size(); ++a) {
        share[a].push_back(seconds[a] / audio * 100.0);
        ratio[a].push_back(seconds[0] / seconds[a]);
      }
    }
  }
  std::size_t best = 1;
  for (std::size_t a = 1; a < arms.size(); ++a) {
    state.counters[names[a] + "_pct"] = median(share[a]);
    state.counters["ours_per_" + names[a]] = median(ratio[a]);
    if (median(share[a]) < median(share[best])) best = a;
  }
  state.counters["ours_pct"] = median(share[0]);
  state.counters["best_zita_maxpart"] = double(max_parts[best]);
  state.counters["ours_per_best_zita"] = median(ratio[best]);
  state.counters["load_before"] = load_before;
  state.counters["load_after"] = load_average();
}
// One iteration holds every round.
BENCHMARK(BM_FirBesideZita)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

// One FIR design, against the 10 ms of a 480-frame block in which it runs.
void BM_FirDesign(benchmark::State& state) {
  const std::size_t count = std::size_t(state.range(0));
  std::vector<EqPoint> points;
  for (std::size_t i = 0; i < count; ++i) {
    const float f = 20.0f * std::pow(1000.0f, float(i) / float(count - 1));
    points.push_back({f, float(6.0 * std::sin(double(i)))});
  }
  FirDesignWork work;
  std::vector<float> taps(kFirTaps);
  const auto start = Clock::now();
  for (auto _ : state) {
    design_min_phase_fir(points, float(kRate), work, std::span<float, kFirTaps>(taps.data(), kFirTaps));
    benchmark::DoNotOptimize(taps.data());
  }
  report_share(state, std::chrono::duration<double>(Clock::now() - start).count(), double(kBlock) / kRate);
}
BENCHMARK(BM_FirDesign)->Arg(2)->Arg(31)->Arg(256)->Unit(benchmark::kMicrosecond);

// One analyser publication (two 2048-point spectra, smoothing, the shared copy), against
// the 2048 frames of audio it covers.
void BM_AnalyzerPublication(benchmark::State& state) {
  auto [tap, consumer] = new_sample_ring(kAnalyzerTapFloats);
  SpectrumAnalyzer analyzer{static_cast<float>(kRate)};
  SharedSpectrum spectrum(default_spectrum_bands());
  SpectrumBands snapshot = default_spectrum_bands();
  std::uint64_t frame = 0;
  double busy = 0.0;
  for (auto _ : state) {
    for (std::size_t n = 0; n < kAnalyzerBlock; ++n, ++frame) {
      const float s = float(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * double(frame) / kRate));
      const float quad[4] = {s, s, 0.5f * s, 0.5f * s};
      tap.push_frame(quad, 4);
    }
    const auto start = Clock::now();
    analyzer.analyze_next_block(consumer, snapshot);
    publish_spectrum(spectrum, snapshot);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    busy += seconds;
  }
  report_share(state, busy, double(kAnalyzerBlock) / kRate);
}
BENCHMARK(BM_AnalyzerPublication)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The drift resampler alone: 480 output frames read from a ring kept at its level, at
// a ratio off one (the read point moves across the interpolator's table rows), per
// iteration the cost of one 10 ms render callback's interpolation.
void BM_Resampler(benchmark::State& state) {
  auto [producer, consumer] = new_sample_ring(3840);
  DriftResampler resampler(1920);
  resampler.may_prime = true;
  resampler.ratio = 1.0003f;
  EngineStats stats;
  const EngineClock clock;
  std::vector<float> captured(2 * kBlock), left(kBlock), right(kBlock);
  for (std::size_t n = 0; n < kBlock; ++n) {
    captured[2 * n] = float(0.3 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(n) / kRate));
    captured[2 * n + 1] = -captured[2 * n];
  }
  producer.push_frames(captured.data(), 2, kBlock);
  producer.push_frames(captured.data(), 2, kBlock);
  double busy = 0.0;
  for (auto _ : state) {
    // Topped up to two blocks, untimed, so the ring never runs dry.
    while (consumer.fill() / 2 < 2 * kBlock) producer.push_frames(captured.data(), 2, kBlock);
    const auto start = Clock::now();
    read_resampled_block(resampler, consumer, stats, clock, left.data(), right.data(), kBlock);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    busy += seconds;
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  report_share(state, busy, double(kBlock) / kRate);
}
BENCHMARK(BM_Resampler)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A block's worth of stereo frames through the ring, whole frames or sample by sample,
// on one thread: the ring's own cost per 10 ms of audio.
void BM_RingPushPop(benchmark::State& state) {
  const bool per_sample = state.range(0) == 1;
  auto [producer, consumer] = new_sample_ring(3840);
  float frame[2] = {0.25f, -0.25f};
  const auto start = Clock::now();
  for (auto _ : state) {
    for (std::size_t n = 0; n < kBlock; ++n) {
      if (per_sample) {
        push_sample(producer, frame[0]);
        push_sample(producer, frame[1]);
      } else {
        producer.push_frame(frame, 2);
      }
    }
    for (std::size_t n = 0; n < kBlock; ++n) {
      if (per_sample) {
        frame[0] = *pop_sample(consumer);
        frame[1] = *pop_sample(consumer);
      } else {
        consumer.pop_frame(frame, 2);
      }
    }
    benchmark::DoNotOptimize(frame);
  }
  report_share(state, std::chrono::duration<double>(Clock::now() - start).count(), double(kBlock) / kRate);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kBlock));
}
BENCHMARK(BM_RingPushPop)->ArgName("per_sample")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zv

BENCHMARK_MAIN();
