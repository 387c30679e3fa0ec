#include "dsp/fir_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zv {
namespace {

// Direct convolution in double precision: the independent oracle.
double convolve_at(const std::array<float, kFirTaps>& taps, const std::vector<float>& x, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < kFirTaps && i <= n; ++i) sum += double(taps[i]) * x[n - i];
  return sum;
}

FirKernel random_kernel(unsigned seed, float scale) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  FirKernel kernel;
  for (float& t : kernel.taps) t = dist(rng) * scale;
  prepare_fir_kernel(kernel);
  return kernel;
}

FirKernel designed_kernel(std::vector<EqPoint> points) {
  FirKernel kernel;
  FirDesignWork work;
  design_fir_kernel(points, 48000.0f, work, kernel);
  return kernel;
}

// Both forms and both ways of summing against the double-precision direct convolution,
// over more than one wrap of every history.
TEST(FirFilter, PartitionedAndDirectFormsMatchTheDirectConvolution) {
  const FirKernel kernel = random_kernel(17, 1.0f / 64.0f);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> left(2 * kFirTaps + 300), right(left.size());
  for (std::size_t n = 0; n < left.size(); ++n) {
    left[n] = dist(rng);
    right[n] = dist(rng);
  }
  for (FirSumPath path : {FirSumPath::fastest, FirSumPath::portable}) {
    FirFilter partitioned(path);
    DirectFormFir direct(path);
    partitioned.use(kernel);
    direct.use(kernel);
    for (std::size_t n = 0; n < left.size(); ++n) {
      const double expected_left = convolve_at(kernel.taps, left, n);
      const double expected_right = convolve_at(kernel.taps, right, n);
      float pl = left[n], pr = right[n], dl = left[n], dr = right[n];
      partitioned.process(pl, pr);
      direct.process(dl, dr);
      ASSERT_NEAR(pl, expected_left, 1e-5) << n;
      ASSERT_NEAR(pr, expected_right, 1e-5) << n;
      ASSERT_NEAR(dl, expected_left, 1e-5) << n;
      ASSERT_NEAR(dr, expected_right, 1e-5) << n;
    }
  }
}

// Designed curves, full-scale white noise and impulses on the other side: the partitioned
// form stays within 1e-6 of full scale of the direct form, and it adds no delay (each
// impulse comes out as the taps from its own frame on).
TEST(FirFilter, PartitionedFormIsWithinAMillionthOfTheDirectForm) {
  const std::vector<std::vector<EqPoint>> curves = {
      {{20.0f, 0.0f}, {20000.0f, 0.0f}},
      {{60.0f, 6.0f}, {250.0f, -4.0f}, {2500.0f, 5.0f}, {8000.0f, -6.0f}},
      {{31.5f, -12.0f}, {1000.0f, 12.0f}, {16000.0f, -12.0f}},
  };
  for (std::size_t c = 0; c < curves.size(); ++c) {
    const FirKernel kernel = designed_kernel(curves[c]);
    std::mt19937 rng(unsigned(c) + 1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const std::size_t frames = 3 * kFirTaps + 77;
    std::vector<float> left(frames), right(frames, 0.0f);
    for (float& v : left) v = dist(rng);
    // The right side carries impulses of both signs, some at block edges.
    for (std::size_t at : {std::size_t(0), std::size_t(127), std::size_t(128), std::size_t(3000)}) {
      right[at] = at % 2 ? -1.0f : 1.0f;
    }
    for (FirSumPath path : {FirSumPath::fastest, FirSumPath::portable}) {
      FirFilter partitioned(path);
      DirectFormFir direct(path);
      partitioned.use(kernel);
      direct.use(kernel);
      double worst = 0.0;
      for (std::size_t n = 0; n < frames; ++n) {
        float pl = left[n], pr = right[n], dl = left[n], dr = right[n];
        partitioned.process(pl, pr);
        direct.process(dl, dr);
        worst = std::max({worst, double(std::fabs(pl - dl)), double(std::fabs(pr - dr))});
        // The impulses' sum of shifted taps, each from its own frame on.
        ASSERT_NEAR(pr, convolve_at(kernel.taps, right, n), 1e-6) << n;
      }
      EXPECT_LT(worst, 1e-6) << "curve " << c;
    }
  }
}

// Stretches of the lengths the chain hands over (its 128-frame chunks and what is left of
// a device's period: 96 of 480, 112 of 240, 32 of 1440), single frames and odd lengths,
// so that the first taps run in the frequency domain over part of a block, a whole block
// or across two blocks, and as direct sums; designed curves and random taps, full-scale
// noise on the left and impulses on the right, the taps switched inside a block and the
// filter only fed for a while: every frame within a millionth of the direct sum in
// double precision of its own frame's past, so the spectral head adds no delay either.
TEST(FirFilter, StretchesOfAnyLengthStayWithinAMillionthOfTheDirectSum) {
  const std::vector<std::vector<std::size_t>> patterns = {
      {128, 128, 128, 96}, {128, 112}, {128}, {256}, {480}, {1}, {31, 32, 33}, {7, 100, 1, 127, 129, 60}};
  const FirKernel kernels[3] = {designed_kernel({{60.0f, 6.0f}, {250.0f, -4.0f}, {2500.0f, 5.0f}, {8000.0f, -6.0f}}),
                                designed_kernel({{31.5f, -12.0f}, {1000.0f, 12.0f}, {16000.0f, -12.0f}}),
                                random_kernel(21, 1.0f / 64.0f)};
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  const std::size_t frames = 3 * kFirTaps + 301, switch_at = 3 * kFirHeadTaps * 7 + 40;
  const std::size_t fed_from = 5000, fed_to = 5400;
  std::vector<float> left(frames), right(frames, 0.0f);
  for (float& v : left) v = dist(rng);
  for (std::size_t at : {std::size_t(0), std::size_t(127), std::size_t(200), std::size_t(3000)}) right[at] = 1.0f;
  for (std::size_t k = 0; k < 2; ++k) {
    for (const std::vector<std::size_t>& pattern : patterns) {
      for (FirSumPath path : {FirSumPath::fastest, FirSumPath::portable}) {
        const FirKernel& first = kernels[k];
        const FirKernel& second = kernels[2];
        FirFilter fir(path);
        fir.use(first);
        std::vector<float> out_left = left, out_right = right;
        for (std::size_t n = 0, i = 0; n < frames; ++i) {
          std::size_t len = std::min(pattern[i % pattern.size()], frames - n);
          // Cut at the switch and around the stretch only fed, as a rebuild would.
          for (std::size_t edge : {switch_at, fed_from, fed_to}) {
            if (n < edge && n + len > edge) len = edge - n;
          }
          if (n == switch_at) fir.use(second);
          if (n >= fed_from && n < fed_to) {
            fir.feed_block(out_left.data() + n, out_right.data() + n, len);
          } else {
            fir.process_block(out_left.data() + n, out_right.data() + n, len);
          }
          n += len;
        }
        double worst = 0.0;
        for (std::size_t n = 0; n < frames; ++n) {
          if (n >= fed_from && n < fed_to) continue;
          const auto& taps = (n < switch_at ? first : second).taps;
          worst = std::max({worst, std::fabs(out_left[n] - convolve_at(taps, left, n)),
                            std::fabs(out_right[n] - convolve_at(taps, right, n))});
        }
        EXPECT_LT(worst, 1e-6) << "kernel " << k << " pattern " << pattern[0] << " path " << int(path);
      }
    }
  }
}

TEST(FirFilter, NewTapsApplyFromTheFrameTheyArriveOverThePastSignal) {
  const FirKernel first = random_kernel(5, 1.0f / 64.0f);
  const FirKernel second = random_kernel(6, 1.0f / 64.0f);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(3 * kFirTaps);
  for (float& v : x) v = dist(rng);
  // Switches inside a block, at a block edge, and while the filter is only fed.
  FirFilter fir;
  fir.use(first);
  for (std::size_t n = 0; n < x.size(); ++n) {
    if (n == 2100) fir.use(second);
    if (n == 4096 + 128) fir.use(first);
    float l = x[n], r = -x[n];
    if (n >= 3000 && n < 3500) {
      fir.feed(l, r);
      continue;
    }
    fir.process(l, r);
    const auto& taps = (n >= 2100 && n < 4096 + 128 ? second : first).taps;
    ASSERT_NEAR(l, convolve_at(taps, x, n), 1e-5) << n;
    ASSERT_NEAR(r, -convolve_at(taps, x, n), 1e-5) << n;
  }
}

// A cross-fade runs the old and the new taps over the same past signal and weighs them
// frame by frame, also across a block edge (where the old taps' tail is formed again) and
// whether or not the block's tail was formed before the change.
TEST(FirFilter, CrossFadeWeighsTheOldAndTheNewTapsOverThePastSignal) {
  const FirKernel kernels[2] = {random_kernel(7, 1.0f / 64.0f), random_kernel(8, 1.0f / 64.0f)};
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(3 * kFirTaps);
  for (float& v : x) v = dist(rng);
  // Where a fade starts: at a block's first frame, inside one, at its last frame, and
  // just after the filter was only fed (its tail not yet formed).
  for (std::size_t change_at : {std::size_t(2048), std::size_t(2100), std::size_t(2175), std::size_t(2300)}) {
    FirFilter fir;
    fir.use(kernels[0]);
    for (std::size_t n = 0; n < x.size(); ++n) {
      float l = x[n], r = -0.5f * x[n];
      if (change_at == 2300 && n >= 2200 && n < 2300) {
        fir.feed(l, r);
        continue;
      }
      if (n == change_at) {
        fir.hold_current();
        fir.cross_fade_to(kernels[1]);
      }
      fir.process(l, r);
      const double w = n < change_at ? 0.0 : double(fir_fade_weight(n - change_at));
      const double expected = convolve_at(kernels[0].taps, x, n) * (1.0 - w) + convolve_at(kernels[1].taps, x, n) * w;
      ASSERT_NEAR(l, expected, 1e-5) << change_at << " " << n;
      ASSERT_NEAR(r, -0.5 * expected, 1e-5) << change_at << " " << n;
      EXPECT_EQ(fir.fading(), n >= change_at && n + 1 < change_at + kFirFadeFrames) << change_at << " " << n;
    }
  }
}

// The weights rise smoothly from the old output to the new one.
TEST(FirFilter, CrossFadeWeightsRiseFromZeroToOne) {
  double previous = 0.0, previous_step = 0.0;
  for (std::size_t j = 0; j < kFirFadeFrames; ++j) {
    const double w = fir_fade_weight(j), step = w - previous;
    EXPECT_GT(w, previous) << j;
    EXPECT_LT(w, 1.0) << j;
    // No step is more than a few hundredths, so the fade itself makes no click.
    EXPECT_LT(step, 0.02) << j;
    EXPECT_LT(std::fabs(step - previous_step), 5e-4) << j;
    previous = w;
    previous_step = step;
  }
  EXPECT_EQ(fir_fade_weight(kFirFadeFrames), 1.0f);
}

}  // namespace
}  // namespace zv
