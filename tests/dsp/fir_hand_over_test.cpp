// The equaliser's taps handed to a running chain by another thread, as the update command
// does while the render thread plays: every rendered frame, on each side, is the frame
// one of the handed-over curves makes of the whole past signal (a double-precision direct
// convolution), or a frame of the cross-fade from one to the other, both sides by the same
// curves, never a slot the updater was still writing.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "dsp/dsp_state.h"
#include "dsp/settings_to_params.h"
#include "dsp_fixture.h"
#include "eq_fir/min_phase_fir.h"

namespace zv {
namespace {

std::vector<double> convolved(const std::vector<float>& taps, const std::vector<float>& x) {
  std::vector<double> y(x.size());
  for (std::size_t n = 0; n < x.size(); ++n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < taps.size() && i <= n; ++i) sum += double(taps[i]) * x[n - i];
    y[n] = sum;
  }
  return y;
}

TEST(FirHandOver, EveryFrameOnBothSidesIsOneWholeCurveOverThePastSignal) {
  const std::vector<EqPoint> curves[2] = {
      {{100.0f, 3.0f}, {1000.0f, -4.0f}, {4000.0f, 6.0f}, {12000.0f, -2.0f}},
      {{100.0f, -5.0f}, {1000.0f, 5.0f}, {4000.0f, -6.0f}, {12000.0f, 3.0f}},
  };
  const std::size_t frames = 24000;
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
  std::vector<float> left(frames), right(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    left[n] = dist(rng);
    right[n] = dist(rng);
  }
  std::vector<double> expected_left[2], expected_right[2];
  for (int c = 0; c < 2; ++c) {
    const std::vector<float> taps = design_min_phase_fir(curves[c], 48000.0f);
    expected_left[c] = convolved(taps, left);
    expected_right[c] = convolved(taps, right);
  }

  ScalarParams p = test::all_stages_off();
  p.eqEnabled = true;
  auto params = test::make_params(p, curves[0]);
  DspState dsp = test::make_dsp(params);

  // The updater hands the other curve over each time the render side has played another
  // 240 frames, so hand-overs fall anywhere in the render blocks of 120 and 480 frames.
  // The pacing is relaxed: it orders nothing, so whatever ordering the taps need must
  // come from the hand-over itself, where ThreadSanitizer can see it missing.
  constexpr auto relaxed = std::memory_order_relaxed;
  std::atomic<std::size_t> rendered{0};
  std::atomic<int> handed{0};
  std::atomic<bool> stop{false};
  std::thread updater([&] {
    while (!stop.load()) {
      if (std::size_t(handed.load(relaxed)) >= rendered.load(relaxed) / 240) {
        std::this_thread::yield();
        continue;
      }
      const int next = handed.load(relaxed) + 1;
      test::update_curve(*params, curves[next % 2]);
      handed.store(next, relaxed);
    }
  });

  std::size_t by_curve[3] = {0, 0, 0};
  std::size_t n = 0;
  for (std::size_t block = 0; n < frames; ++block) {
    // The render side never waits for a design, except that it lets the updater keep up
    // with it, so the hand-overs are spread over the whole signal.
    while (std::size_t(handed.load(relaxed)) + 2 < n / 240) std::this_thread::yield();
    const std::size_t length = std::min(block % 3 == 0 ? std::size_t(480) : std::size_t(120), frames - n);
    for (std::size_t end = n + length; n < end; ++n) {
      const StereoFrame out = process_frame(dsp, left[n], right[n]);
      // One curve, or frame j of the cross-fade from one to the other (weight 0 is the
      // first curve alone, weight 1 the second).
      auto is = [&](int from, double w) {
        const int to = 1 - from;
        return std::fabs(out.left - (expected_left[from][n] * (1.0 - w) + expected_left[to][n] * w)) < 2e-5 &&
               std::fabs(out.right - (expected_right[from][n] * (1.0 - w) + expected_right[to][n] * w)) < 2e-5;
      };
      int matched = -1;
      for (int c = 0; c < 2 && matched < 0; ++c) {
        if (is(c, 0.0)) matched = c;
      }
      for (std::size_t j = 0; j < kFirFadeFrames && matched < 0; ++j) {
        for (int from = 0; from < 2 && matched < 0; ++from) {
          if (is(from, fir_fade_weight(j))) matched = 2;
        }
      }
      ASSERT_GE(matched, 0) << "frame " << n << ": left " << out.left << " right " << out.right;
      ++by_curve[matched];
    }
    rendered.store(n, relaxed);
  }
  stop.store(true);
  updater.join();
  EXPECT_GT(handed.load(), 50);
  // Both curves were heard alone, and fades between them. A fade takes longer than the
  // 240 frames between two hand-overs, so the taps of several wait for it and the
  // freshest is faded to next: which curve that is depends on how the two threads run,
  // so how long each curve plays alone is the scheduler's, not the hand-over's.
  EXPECT_GT(by_curve[0], 0u);
  EXPECT_GT(by_curve[1], 0u);
  EXPECT_GT(by_curve[2], 0u);
}

}  // namespace
}  // namespace zv
