#include "audio_engine/fir_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zv {
namespace {

// Both ways of summing the taps against a direct convolution in double precision, over
// more than one wrap of the history.
TEST(FirFilter, BothSumPathsMatchDirectConvolution) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  FirKernel kernel;
  for (float& t : kernel.taps) t = dist(rng) / 64.0f;
  const auto& taps = kernel.taps;
  std::vector<float> left(2 * kFirTaps + 300), right(left.size());
  for (std::size_t n = 0; n < left.size(); ++n) {
    left[n] = dist(rng);
    right[n] = dist(rng);
  }
  for (FirSumPath path : {FirSumPath::Fastest, FirSumPath::Portable}) {
    FirFilter fir(path);
    fir.use(kernel);
    for (std::size_t n = 0; n < left.size(); ++n) {
      double expected_left = 0.0, expected_right = 0.0;
      for (std::size_t i = 0; i < kFirTaps && i <= n; ++i) {
        expected_left += double(taps[i]) * left[n - i];
        expected_right += double(taps[i]) * right[n - i];
      }
      float l = left[n], r = right[n];
      fir.process(l, r);
      ASSERT_NEAR(l, expected_left, 1e-5) << n;
      ASSERT_NEAR(r, expected_right, 1e-5) << n;
    }
  }
}

}  // namespace
}  // namespace zv
