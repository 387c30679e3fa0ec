// The resampler's interpolator against the exact band-limited signal it was given: a
// tone sampled at 48 kHz, read at fractional points, must come out as that tone at those
// points (what an endless sinc gives, computed in double precision from the tone itself)
// and nothing else. Measured with a one-bin DFT under a Blackman-Harris window: the
// tone's level and phase against the exact signal's at fixed read points (ratio 1), and,
// with the read point sweeping at three ratios, both of them and the image of the tone,
// the band above half the sampling rate that the interpolator must reject: at a ratio r
// the input's mirror at 48 kHz - f lands at 48 kHz - (48 kHz - f) x r, a few hundred
// hertz at most from the tone. A straight line between two frames loses 6 dB at 16 kHz
// half-way between them, and a short sinc rolls off above 17 kHz and lets the mirror of a
// 20 kHz tone through 25 dB down.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <numbers>
#include <vector>

#include "audio_engine/drift_resampler.h"
#include "virtual_clock.h"

namespace zv {
namespace {

constexpr double kRate = 48000.0;
constexpr double kAmplitude = 0.5;
constexpr std::size_t kSkip = 64, kCount = 16384;  // output frames past the onset, and those measured

// The windowed one-bin DFT of `x` at `omega` radians per frame.
std::complex<double> bin(const std::vector<double>& x, double omega) {
  std::complex<double> sum = 0.0;
  const double n = double(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double u = 2.0 * std::numbers::pi * double(i) / (n - 1.0);
    const double w = 0.35875 - 0.48829 * std::cos(u) + 0.14128 * std::cos(2.0 * u) - 0.01168 * std::cos(3.0 * u);
    sum += w * x[i] * std::polar(1.0, -omega * double(i));
  }
  return sum;
}

struct Measured {
  double level_db = 0.0;  // the tone against the exact signal's
  double phase = 0.0;     // radians, the same
  double image_db = 0.0;  // the image against the tone
};

// What the resampler reads of a `hz` tone (left; the right side carries its cosine) from
// the read point `phase` on at `ratio`, against the tone at the same read points.
Measured measure(double hz, float phase, float ratio) {
  const std::size_t outputs = kSkip + kCount;
  const std::size_t inputs = std::size_t(double(outputs) * double(ratio)) + 2 * kResamplerTaps + 8;
  auto [producer, consumer] = new_sample_ring(2 * inputs);
  const double omega = 2.0 * std::numbers::pi * hz / kRate;
  for (std::size_t n = 0; n < inputs; ++n) {
    const float frame[2] = {float(kAmplitude * std::sin(omega * double(n))),
                            float(kAmplitude * std::cos(omega * double(n)))};
    EXPECT_TRUE(producer.push_frame(frame, 2));
  }
  EngineStats stats;
  test::VirtualClock clock;
  DriftResampler r(inputs);
  r.may_prime = true;
  r.phase = phase;
  r.ratio = ratio;
  std::vector<float> left(outputs), right(outputs);
  read_resampled_block(r, consumer, stats, clock.clock(), left.data(), right.data(), outputs);
  EXPECT_EQ(stats.underruns.load(), 0u);
  // The read points: the first output frame lies on input frame 0 plus the starting
  // phase, and each one after it `ratio` further on, summed as the resampler sums it
  // (in single precision, whole frames taken out as they are passed).
  std::vector<double> got(kCount), exact(kCount);
  float at_phase = phase;
  std::size_t frame = 0;
  for (std::size_t j = 0; j < outputs; ++j) {
    while (at_phase >= 1.0f) {
      at_phase -= 1.0f;
      ++frame;
    }
    if (j >= kSkip) {
      got[j - kSkip] = double(left[j]);
      exact[j - kSkip] = kAmplitude * std::sin(omega * (double(frame) + double(at_phase)));
    }
    at_phase += ratio;
  }
  const double tone = omega * double(ratio);
  const std::complex<double> g = bin(got, tone), e = bin(exact, tone);
  Measured m;
  m.level_db = 20.0 * std::log10(std::abs(g) / std::abs(e));
  m.phase = std::arg(g / e);
  if (ratio != 1.0f) {
    const double image = std::fmod((2.0 * std::numbers::pi - omega) * double(ratio), 2.0 * std::numbers::pi);
    m.image_db = 20.0 * std::log10(std::abs(bin(got, image)) / std::abs(g));
  }
  return m;
}

// Flat within 0.1 dB up to 19 kHz and 0.5 dB at 20 kHz, in phase with the exact signal.
double allowed_db(double hz) { return hz <= 19000.0 ? 0.1 : 0.5; }
constexpr double kTones[] = {1000.0, 5000.0, 10000.0, 15000.0, 17000.0, 19000.0, 20000.0};
// 0.01 rad is 0.08 µs at 20 kHz: a read point off by a hundredth of a frame shows.
constexpr double kAllowedPhase = 0.01;

TEST(ResamplerResponse, FlatAndInPhaseUpTo20KilohertzAtEveryReadPoint) {
  for (const double hz : kTones) {
    double worst_db = 0.0, worst_phase = 0.0;
    // On a frame, half-way, and points between the interpolator's own table rows.
    for (int step = 0; step <= 16; ++step) {
      const float phase = std::min(float(step) / 16.0f + 0.0037f * float(step % 3), 0.999f);
      const Measured m = measure(hz, phase, 1.0f);
      EXPECT_NEAR(m.level_db, 0.0, allowed_db(hz)) << hz << " Hz at read point " << phase;
      EXPECT_NEAR(m.phase, 0.0, kAllowedPhase) << hz << " Hz at read point " << phase;
      worst_db = std::max(worst_db, std::fabs(m.level_db));
      worst_phase = std::max(worst_phase, std::fabs(m.phase));
    }
    std::printf("%.0f Hz: within %.4f dB and %.5f rad at 17 read points\n", hz, worst_db, worst_phase);
  }
}

TEST(ResamplerResponse, SweepingReadPointKeepsTheToneAndRejectsItsImage) {
  // Ratios the steering sets: a capture clock 500 ppm slow, one 300 ppm fast, and near
  // the limit.
  for (const float ratio : {0.9995f, 1.0003f, 1.004f}) {
    for (const double hz : kTones) {
      const Measured m = measure(hz, 0.0f, ratio);
      SCOPED_TRACE(testing::Message() << hz << " Hz at ratio " << ratio << ": level " << m.level_db << " dB, phase "
                                      << m.phase << ", image " << m.image_db << " dB");
      EXPECT_NEAR(m.level_db, 0.0, allowed_db(hz));
      EXPECT_NEAR(m.phase, 0.0, kAllowedPhase);
      EXPECT_LE(m.image_db, -70.0);
      std::printf("%.0f Hz at ratio %.4f: level %+.4f dB, phase %+.5f rad, image %.1f dB\n", hz, double(ratio),
                  m.level_db, m.phase, m.image_db);
    }
  }
}

}  // namespace
}  // namespace zv
