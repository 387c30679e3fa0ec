#include "eq_fir/min_phase_fir.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "realtime/fft_radix2.h"

namespace zv {

namespace {

constexpr std::size_t kBins = kFirDesignSize / 2 + 1;
// ln(10) / 20, and the natural logarithm of -100 dB.
constexpr double kNepersPerDecibel = 0.11512925464970229;
constexpr double kFloorNepers = -11.512925464970229;

// The curve's gain at every bin from 0 Hz to Nyquist, flat beyond the end points.
void fill_log_magnitude(std::span<const EqPoint> points, float fs, std::span<double> re) noexcept {
  std::size_t k = 0;
  for (std::size_t j = 0; j < kBins; ++j) {
    const float f = float(j) * fs * 0x1p-12f;
    float g;
    if (f <= points.front().frequencyHz) {
      g = points.front().gainDb;
    } else if (f >= points.back().frequencyHz) {
      g = points.back().gainDb;
    } else {
      while (points[k].frequencyHz < f) ++k;
      const EqPoint& lo = points[k - 1];
      const EqPoint& hi = points[k];
      g = lo.gainDb +
          (hi.gainDb - lo.gainDb) * std::log(f / lo.frequencyHz) / std::log(hi.frequencyHz / lo.frequencyHz);
    }
    // The natural logarithm of the gain straight from its decibels; the floor keeps it
    // finite: nothing is cut deeper than -100 dB.
    re[j] = std::max(double(g) * kNepersPerDecibel, kFloorNepers);
  }
}

// The falling half of a Hann window, which fades the truncated tail out.
struct TailFade {
  std::array<double, kFirTaps> values;
};

TailFade make_tail_fade() noexcept {
  TailFade fade;
  for (std::size_t n = 0; n < kFirTaps; ++n) {
    fade.values[n] = (std::cos(double(n) * std::numbers::pi / double(kFirTaps)) + 1.0) * 0.5;
  }
  return fade;
}

const TailFade& tail_fade() noexcept {
  static const TailFade fade = make_tail_fade();
  return fade;
}

}  // namespace

void design_min_phase_fir(std::span<const EqPoint> points, float fs, FirDesignWork& work,
                          std::span<float, kFirTaps> taps) noexcept {
  if (points.empty()) {
    // No curve at all: pass the signal through unchanged.
    std::fill(taps.begin(), taps.end(), 0.0f);
    taps[0] = 1.0f;
    return;
  }
  std::span<double> re(work.re), im(work.im);
  std::fill(im.begin(), im.end(), 0.0);
  fill_log_magnitude(points, fs, re);
  for (std::size_t j = 1; j < kBins - 1; ++j) re[kFirDesignSize - j] = re[j];

  fft_radix2(re, im, true);  // real cepstrum
  // Folding the cepstrum onto its causal half turns the log magnitude into the log of
  // the minimum-phase spectrum with the same magnitude.
  for (std::size_t k = 1; k < kFirTaps; ++k) {
    re[k] *= 2.0;
    im[k] *= 2.0;
  }
  for (std::size_t k = kFirTaps + 1; k < kFirDesignSize; ++k) {
    re[k] = 0.0;
    im[k] = 0.0;
  }
  fft_radix2(re, im, false);
  // The folded cepstrum is real, so its spectrum, and the exponential of it, has
  // conjugate halves: the upper one is mirrored from the lower, not worked out again.
  for (std::size_t k = 0; k < kBins; ++k) {
    const double magnitude = std::exp(re[k]);
    const double phase = im[k];
    re[k] = magnitude * std::cos(phase);
    im[k] = magnitude * std::sin(phase);
  }
  im[0] = 0.0;
  im[kBins - 1] = 0.0;
  for (std::size_t k = kBins; k < kFirDesignSize; ++k) {
    re[k] = re[kFirDesignSize - k];
    im[k] = -im[kFirDesignSize - k];
  }
  fft_radix2(re, im, true);
  const TailFade& fade = tail_fade();
  for (std::size_t n = 0; n < kFirTaps; ++n) taps[n] = float(fade.values[n] * re[n]);
}

std::vector<float> design_min_phase_fir(std::span<const EqPoint> points, float fs) {
  FirDesignWork work;
  std::vector<float> taps(kFirTaps);
  design_min_phase_fir(points, fs, work, std::span<float, kFirTaps>(taps.data(), kFirTaps));
  return taps;
}

}  // namespace zv
