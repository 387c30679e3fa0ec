/*
 * Checks an in-place FFT on separate real and imaginary arrays against a slow direct sum, at
 * several power-of-two sizes and in both directions. Further tests cover a 4096-point round trip,
 * a unit impulse, exact results at length one and an imaginary part that is too short. Random
 * inputs come from fixed seeds, so a failure repeats.
 */
#include "realtime/fft_radix2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace zv {
namespace {

using Complex = std::complex<long double>;

// The textbook sum, in long double: the oracle the transform is checked against.
std::vector<Complex> direct_dft(const std::vector<double>& re, const std::vector<double>& im, bool inverse) {
  const std::size_t n = re.size();
  std::vector<Complex> out(n);
  const long double sign = inverse ? 1.0L : -1.0L;
  for (std::size_t k = 0; k < n; ++k) {
    Complex sum = 0;
    for (std::size_t t = 0; t < n; ++t) {
      // The remainder keeps the angle below one turn: with n = 8, k = 3 and t = 5 it is 15 % 8 =
      // 7, so 7/8 of a turn.
      const long double angle = sign * 2.0L * std::numbers::pi_v<long double> * (long double)((k * t) % n) / n;
      sum += Complex(re[t], im[t]) * Complex(std::cos(angle), std::sin(angle));
    }
    // The inverse alone carries the factor 1/n, so forward then inverse gives back the input.
    out[k] = inverse ? sum / (long double)n : sum;
  }
  return out;
}

class FftAgainstDirectDft : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FftAgainstDirectDft, ForwardAndInverseMatch) {
  const std::size_t n = GetParam();
  std::mt19937 rng(1234 + unsigned(n));
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> re(n), im(n);
  for (std::size_t i = 0; i < n; ++i) {
    re[i] = dist(rng);
    im[i] = dist(rng);
  }
  for (bool inverse : {false, true}) {
    const auto expected = direct_dft(re, im, inverse);
    // The transform overwrites its arguments, so both directions start from a new copy.
    std::vector<double> r = re, i = im;
    fft_radix2(r, i, inverse);
    for (std::size_t k = 0; k < n; ++k) {
      // Rounding error grows with the number of terms summed, so the tolerance scales with n:
      // about 1e-8 at 1024.
      EXPECT_NEAR(r[k], double(expected[k].real()), 1e-11 * double(n)) << "n=" << n << " k=" << k;
      EXPECT_NEAR(i[k], double(expected[k].imag()), 1e-11 * double(n)) << "n=" << n << " k=" << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FftAgainstDirectDft, ::testing::Values(1, 2, 4, 8, 64, 512, 1024));

TEST(FftRadix2, ForwardThenInverseReturnsTheInput) {
  constexpr std::size_t n = 4096;
  std::mt19937 rng(7);
  std::normal_distribution<double> dist;
  std::vector<double> re(n), im(n);
  for (std::size_t i = 0; i < n; ++i) {
    re[i] = dist(rng);
    im[i] = dist(rng);
  }
  std::vector<double> r = re, i = im;
  fft_radix2(r, i, false);
  fft_radix2(r, i, true);
  for (std::size_t k = 0; k < n; ++k) {
    ASSERT_NEAR(r[k], re[k], 1e-12);
    ASSERT_NEAR(i[k], im[k], 1e-12);
  }
}

TEST(FftRadix2, InverseOfUnitImpulseIsConstant) {
  constexpr std::size_t n = 16;
  std::vector<double> re(n, 0.0), im(n, 0.0);
  re[0] = 1.0;
  fft_radix2(re, im, true);
  for (std::size_t k = 0; k < n; ++k) {
    // With the impulse at t = 0 the angle is zero for every k, which leaves 1/16 everywhere.
    EXPECT_DOUBLE_EQ(re[k], 1.0 / n);
    EXPECT_DOUBLE_EQ(im[k], 0.0);
  }
}

TEST(FftRadix2, LengthOneIsUnchangedBothWays) {
  std::vector<double> re{0.75}, im{-2.5};
  fft_radix2(re, im, false);
  fft_radix2(re, im, true);
  EXPECT_EQ(re[0], 0.75);
  EXPECT_EQ(im[0], -2.5);
}

TEST(FftRadix2DeathTest, ShorterImaginaryPartEndsTheProgram) {
  std::vector<double> re(8, 0.0), im(4, 0.0);
  // The call runs in a child process, whose error output must contain this text.
  EXPECT_DEATH(fft_radix2(re, im, false), "imaginary part shorter");
}

}  // namespace
}  // namespace zv
