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
#include "audio_engine/settings_to_params.h"
#include "audio_engine/stream_callbacks.h"
#include "audio_engine/fir_filter.h"
#include "eq_fir/min_phase_fir.h"

#if defined(ZV_BENCH_ZITA)
#include <sched.h>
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
// channels over the same 40 ms of sound per iteration: the engine's filter in four
// blocks of 480 frames (argument 0), zita-convolver in fifteen periods of 128 frames, one
// partition size of 128, run in the calling thread, its FFTW plans measured (argument 1).
// zita-convolver answers a period late; the engine's filter answers at once, its first
// 128 taps summed directly.
void BM_FirBesideZita(benchmark::State& state) {
  const bool zita = state.range(0) == 1;
  constexpr std::size_t kFrames = 1920, kQuantum = 128;
  FirKernel kernel;
  FirDesignWork work;
  design_fir_kernel(footsteps_curve(), float(kRate), work, kernel);
  FirFilter ours;
  ours.use(kernel);
  Convproc convolver;
  if (zita) {
    convolver.set_options(Convproc::OPT_FFTW_MEASURE);
    if (convolver.configure(2, 2, kFirTaps, kQuantum, kQuantum, kQuantum, 0.5f) != 0 ||
        convolver.impdata_create(0, 0, 1, kernel.taps.data(), 0, int(kFirTaps)) != 0 ||
        convolver.impdata_create(1, 1, 1, kernel.taps.data(), 0, int(kFirTaps)) != 0 ||
        convolver.start_process(0, SCHED_OTHER) != 0) {
      state.SkipWithError("zita-convolver refused the configuration");
      return;
    }
  }
  std::vector<float> left(kFrames), right(kFrames);
  const double busy = time_on_tone(state, left, right, [&] {
    if (zita) {
      for (std::size_t at = 0; at < kFrames; at += kQuantum) {
        std::copy_n(left.data() + at, kQuantum, convolver.inpdata(0));
        std::copy_n(right.data() + at, kQuantum, convolver.inpdata(1));
        convolver.process(true);
        std::copy_n(convolver.outdata(0), kQuantum, left.data() + at);
        std::copy_n(convolver.outdata(1), kQuantum, right.data() + at);
      }
    } else {
      for (std::size_t at = 0; at < kFrames; at += kBlock)
        ours.process_block(left.data() + at, right.data() + at, kBlock);
    }
  });
  if (zita) {
    convolver.stop_process();
    convolver.cleanup();
  }
  report_share(state, busy, double(kFrames) / kRate);
}
BENCHMARK(BM_FirBesideZita)->ArgName("zita")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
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
