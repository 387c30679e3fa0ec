#pragma once

#include <span>

namespace zv {

// In-place iterative radix-2 FFT, built for float (the analyser) and double (the FIR
// design). `re.size()` must be a power of two and `im` at least as long (a shorter `im`
// ends the program). The forward transform is unscaled; the inverse divides every
// element by the length.
template <class T>
void fft_radix2(std::span<T> re, std::span<T> im, bool inverse) noexcept;

inline void fft_radix2(std::span<double> re, std::span<double> im, bool inverse) noexcept {
  fft_radix2<double>(re, im, inverse);
}

inline void fft_radix2(std::span<float> re, std::span<float> im, bool inverse) noexcept {
  fft_radix2<float>(re, im, inverse);
}

}  // namespace zv
