#pragma once

#include <span>

namespace zv {

// In-place iterative radix-2 FFT of the FIR design. `re.size()` must be a power of two
// and `im` at least as long (a shorter `im` ends the program). The forward transform is
// unscaled; the inverse divides every element by the length.
void fft_radix2(std::span<double> re, std::span<double> im, bool inverse) noexcept;

}  // namespace zv
