/*
 * Reorders the split arrays by bit reversal, then runs butterfly stages of doubling length in
 * place, so the result ends in natural order. The inverse differs only in the twiddle angle's sign
 * and the final division.
 */
#include "realtime/fft_radix2.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <utility>

namespace zv {

void fft_radix2(std::span<double> re, std::span<double> im, bool inverse) noexcept {
  using T = double;
  const std::size_t n = re.size();
  if (im.size() < n) {
    std::fputs("fft_radix2: imaginary part shorter than the real part\n", stderr);
    std::abort();
  }
  if (n >= 2) {
    std::size_t j = 0;
    // j follows i with its bits reversed, by adding one from the top bit downwards: for n = 8 it
    // runs 4, 2, 6, 1, 5, 3, 7.
    for (std::size_t i = 1; i < n; ++i) {
      std::size_t bit = n >> 1;
      while (j & bit) {
        j &= ~bit;
        bit >>= 1;
      }
      j |= bit;
      // Each pair comes up twice; without this test the second swap would undo the first.
      if (i < j) {
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
      }
    }
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const T theta = (inverse ? T(2) : T(-2)) * std::numbers::pi_v<T> / T(len);
    const T step_re = std::cos(theta), step_im = std::sin(theta);
    const std::size_t half = len / 2;
    for (std::size_t block = 0; block < n; block += len) {
      // The twiddle advances by repeated multiplication, not from a table: the taps are
      // defined by exactly this arithmetic.
      T w_re = 1, w_im = 0;
      for (std::size_t k = 0; k < half; ++k) {
        const std::size_t a = block + k, b = a + half;
        const T v_re = re[b] * w_re - im[b] * w_im;
        const T v_im = re[b] * w_im + im[b] * w_re;
        // The b half is written first because it needs re[a] and im[a] before they change.
        re[b] = re[a] - v_re;
        im[b] = im[a] - v_im;
        re[a] += v_re;
        im[a] += v_im;
        // Held aside because the new w_im still needs the old w_re.
        const T next_re = w_re * step_re - w_im * step_im;
        w_im = w_re * step_im + w_im * step_re;
        w_re = next_re;
      }
    }
  }
  if (inverse && n >= 1) {
    for (std::size_t k = 0; k < n; ++k) {
      re[k] /= T(n);
      im[k] /= T(n);
    }
  }
}

}  // namespace zv
