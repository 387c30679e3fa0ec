#pragma once
// The render equaliser's magnitude response in double precision, from the
// cookbook peaking formulas and the band table, with the -3 dB output gain:
// the oracle for the single-precision implementation.

#include <cmath>
#include <complex>
#include <numbers>

#include "routeprobe/render_eq.h"

namespace zv::routeprobe::testing {

inline double reference_gain(double frequency, double fs) {
  std::complex<double> response = 1.0;
  const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequency / fs);
  for (const auto& band : kRenderBands) {
    const double A = std::pow(10.0, static_cast<double>(band.gain_db) / 40.0);
    const double w0 = 2.0 * std::numbers::pi * band.frequency_hz / fs;
    const double alpha = std::sin(w0) / (2.0 * 1.2);
    const double c = std::cos(w0);
    const std::complex<double> num = (1.0 + alpha * A) - 2.0 * c * z1 + (1.0 - alpha * A) * z1 * z1;
    const std::complex<double> den = (1.0 + alpha / A) - 2.0 * c * z1 + (1.0 - alpha / A) * z1 * z1;
    response *= num / den;
  }
  return std::abs(response) * std::pow(10.0, -3.0 / 20.0);
}

}  // namespace zv::routeprobe::testing
