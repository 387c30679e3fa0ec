/*
 * Checks the equaliser from its design to the samples it puts out. The designed coefficients are
 * compared with a double-precision calculation, and the whole cascade is measured with sine tones
 * against reference_gain. The callback tests push samples into a ring, hand its consumer to a
 * RenderState and call render_callback directly, so they see what was taken from the ring, what
 * was written and what the filters remember. Samples are interleaved, left first, and the filter
 * state carries over from one call to the next.
 */
#include "routeprobe/render_eq.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "eq_reference.h"

namespace zv::routeprobe {
namespace {

using testing::reference_gain;

// The cookbook peaking section's normalised coefficients in double precision.
std::array<double, 5> reference_coefficients(double f, double gain_db, double fs) {
  // The divisor is 40, not 20, because A enters both numerator and denominator and the gain at the
  // centre is A squared: for 6 dB, A is about 1.413 and A squared about 1.995.
  const double A = std::pow(10.0, gain_db / 40.0);
  const double w0 = 2.0 * std::numbers::pi * f / fs;
  // 2.4 is twice a Q of 1.2, the same Q that reference_gain uses; the two must change together.
  const double alpha = std::sin(w0) / 2.4;
  const double c = std::cos(w0);
  const double a0 = 1.0 + alpha / A;
  // The order is b0, b1, b2, a1, a2, all divided by a0, which is why a0 itself is not returned.
  return {(1.0 + alpha * A) / a0, -2.0 * c / a0, (1.0 - alpha * A) / a0, -2.0 * c / a0, (1.0 - alpha / A) / a0};
}

TEST(DesignRenderEq, CoefficientsAtFortyEightKilohertz) {
  const RenderEq eq = design_render_eq(48000);
  for (std::size_t i = 0; i < 10; ++i) {
    const auto r = reference_coefficients(kRenderBands[i].frequency_hz, kRenderBands[i].gain_db, 48000.0);
    const Biquad& s = eq.filters[i];
    const double got[5] = {s.b0, s.b1, s.b2, s.a1, s.a2};
    for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(got[k], r[k], 2e-6) << "band " << i + 1 << " coefficient " << k;
  }
  // The published six-digit values of bands 6 and 10 (b0, b1 = a1, b2, a2).
  struct Published {
    std::size_t band;
    float b0, b1, b2, a2;
  };
  // Bands are numbered from 1 here, so band 6 is filters[5].
  const Published published[] = {{6, 1.00119f, -1.88172f, 0.896771f, 0.897959f},
                                 {10, 0.975871f, 0.725769f, 0.475666f, 0.451537f}};
  for (const auto& e : published) {
    const Biquad& s = eq.filters[e.band - 1];
    // Six digits carry up to half a unit of the last one.
    EXPECT_NEAR(s.b0, e.b0, 5e-6);
    EXPECT_NEAR(s.b1, e.b1, 5e-6);
    EXPECT_NEAR(s.b2, e.b2, 5e-6);
    // Both coefficients are -2 cos(w0) / a0, so they must agree exactly and not just within a
    // tolerance.
    EXPECT_EQ(s.a1, s.b1);
    EXPECT_NEAR(s.a2, e.a2, 5e-6);
  }
  for (std::size_t i = 0; i < 10; ++i) {
    using Words = std::array<std::uint32_t, 7>;
    // The first ten filters serve the left channel and the next ten the right. Comparing the raw
    // words covers coefficients and state alike and tells 0.0 from -0.0; the cast compiles only
    // while a Biquad is seven 32-bit words long.
    EXPECT_EQ(std::bit_cast<Words>(eq.filters[i]), std::bit_cast<Words>(eq.filters[i + 10])) << "band " << i + 1;
    EXPECT_EQ(eq.filters[i].z1, 0.0f);
    EXPECT_EQ(eq.gains_db[i], kRenderBands[i].gain_db);
  }
  EXPECT_EQ(eq.sample_rate, 48000.0f);
  // Bit patterns pin the constants to the exact float, where a decimal comparison could hide a
  // different rounding. The two limits differ in the sign bit alone.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(eq.output_gain), 0x3F353BEFu);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(kLimit), 0x3F641893u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(-kLimit), 0xBF641893u);
}

// Amplitude of `frequency` in a stretch of samples (one-bin DFT over whole periods).
double amplitude_at(const std::vector<float>& x, std::size_t start, std::size_t stride, std::size_t count,
                    double frequency, double fs) {
  // A sine of amplitude a sums to a * count / 2 in its own bin, hence the factor 2 / count below.
  // The start and stride are in samples, so a stride of 2 reads one channel of a stereo buffer.
  std::complex<double> sum = 0.0;
  for (std::size_t n = 0; n < count; ++n) {
    sum += static_cast<double>(x[start + n * stride]) * std::polar(1.0, -2.0 * std::numbers::pi * frequency * n / fs);
  }
  return 2.0 * std::abs(sum) / static_cast<double>(count);
}

// Whole-number frequencies over the four measured seconds give whole periods, 124 of them at 31
// Hz, so the one-bin DFT has no leakage.
TEST(RenderCallback, CascadeMatchesADoublePrecisionReference) {
  constexpr double kFs = 48000.0;
  for (const double frequency : {31.0, 100.0, 1000.0, 2085.0, 16000.0}) {
    auto ring = new_sample_ring(1 << 20);
    RenderState state{std::move(ring.consumer), 2, design_render_eq(48000)};
    // Two seconds to settle the 31 Hz section, then four seconds to measure.
    const std::size_t frames = 6 * 48000;
    // reference_gain knows nothing of the limiter, so the output must stay under kLimit: at 0.25
    // the comparison holds for gains up to about 3.56.
    const float amplitude = 0.25f;
    std::vector<float> out(frames * 2);
    // Filling and draining 4800 frames at a time keeps the ring from running full or dry, either
    // of which would break the sine.
    for (std::size_t chunk = 0; chunk < frames; chunk += 4800) {
      for (std::size_t n = chunk; n < chunk + 4800; ++n) {
        const float left = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * n / kFs));
        const float pair[2] = {left, -left};
        ASSERT_TRUE(ring.producer.push_frame(pair, 2));
      }
      render_callback(state, std::span<float>(out).subspan(chunk * 2, 4800 * 2));
    }
    const std::size_t start = 2 * 48000;
    const std::size_t count = 4 * 48000;
    const double expected_db = 20.0 * std::log10(reference_gain(frequency, kFs));
    for (std::size_t channel = 0; channel < 2; ++channel) {
      const double measured = amplitude_at(out, start * 2 + channel, 2, count, frequency, kFs) / amplitude;
      EXPECT_NEAR(20.0 * std::log10(measured), expected_db, 0.05) << frequency << " Hz, channel " << channel;
    }
  }
}

// Sizes are in samples, and a buffer that ends inside a frame still takes a whole pair for it: 7
// samples on 2 channels are 4 frames, 8 samples on 6 channels are 2. Mono gets the left side, and
// channels past the second get silence.
TEST(RenderCallback, ChannelLayouts) {
  struct Case {
    std::size_t channels;
    std::size_t buffer;
    std::size_t pairs_taken;
  };
  const std::vector<Case> cases = {{1, 4, 4}, {2, 8, 4}, {6, 12, 2}, {2, 7, 4}, {6, 8, 2}};
  for (const auto& c : cases) {
    auto ring = new_sample_ring(64);
    for (int i = 0; i < 8; ++i) {
      const float pair[2] = {0.5f, -0.25f};
      ASSERT_TRUE(ring.producer.push_frame(pair, 2));
    }
    RenderState state{std::move(ring.consumer), c.channels, design_render_eq(48000)};
    // 99 cannot come out of the callback, so a sample left unwritten would show.
    std::vector<float> out(c.buffer, 99.0f);
    render_callback(state, out);
    RenderEq reference = design_render_eq(48000);
    for (std::size_t start = 0; start < c.buffer; start += c.channels) {
      // The output gain comes before the sections. The comparison is exact, so this calculation
      // has to keep the callback's order of float operations.
      float left = 0.5f * kOutputGain;
      float right = -0.25f * kOutputGain;
      for (std::size_t b = 0; b < 10; ++b) {
        left = reference.filters[b].process(left);
        right = reference.filters[b + 10].process(right);
      }
      EXPECT_EQ(out[start], left) << c.channels << " channels, frame at " << start;
      for (std::size_t ch = 1; ch < c.channels && start + ch < c.buffer; ++ch) {
        EXPECT_EQ(out[start + ch], ch == 1 ? right : 0.0f) << c.channels << " channels, channel " << ch;
      }
    }
    // The ring counts samples, not pairs: 16 went in, and two pairs taken leave 12.
    EXPECT_EQ(state.consumer.fill(), 16 - 2 * c.pairs_taken) << c.channels << " channels";
  }
}

TEST(RenderCallback, EmptyBufferAndEmptyRing) {
  auto ring = new_sample_ring(16);
  const float pair[2] = {0.5f, 0.5f};
  ASSERT_TRUE(ring.producer.push_frame(pair, 2));
  RenderState state{std::move(ring.consumer), 2, design_render_eq(48000)};
  // With no frame to fill, no pair may be taken and no filter may run, so the fill and the first
  // filter's state stay as they were.
  render_callback(state, std::span<float>());
  EXPECT_EQ(state.consumer.fill(), 2u);
  EXPECT_EQ(state.eq.filters[0].z1, 0.0f);

  auto dry = new_sample_ring(16);
  RenderState silent{std::move(dry.consumer), 2, design_render_eq(48000)};
  std::vector<float> out(64, 99.0f);
  render_callback(silent, out);
  for (const float s : out) EXPECT_EQ(s, 0.0f);
}

// Taking a single sample would swap left and right for everything after it. The callback therefore
// plays silence until the pair is complete.
TEST(RenderCallback, LoneSampleIsNoFrameAndSectionsDecayAfterTheSignal) {
  auto ring = new_sample_ring(16);
  ASSERT_TRUE(ring.producer.push(0.5f));
  RenderState state{std::move(ring.consumer), 2, design_render_eq(48000)};
  std::vector<float> out(2, 99.0f);
  render_callback(state, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(state.consumer.fill(), 1u) << "half a pair waits for its other half";
  ASSERT_TRUE(ring.producer.push(-0.5f));
  render_callback(state, out);
  EXPECT_GT(out[0], 0.0f) << "the pair arrives whole, left first";
  EXPECT_LT(out[1], 0.0f);
  // The ring is empty by now, so a nonzero first sample can come only from the filter state.
  std::vector<float> tail(8, 99.0f);
  render_callback(state, tail);
  EXPECT_NE(tail[0], 0.0f) << "the sections ring on from their state";
}

TEST(LimitSample, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::pair<float, float>> cases = {
      {0.0f, 0.0f},       {0.5f, 0.5f},     {0.891f, 0.891f},   {0.8911f, 0.891f},    {5.0f, 0.891f},
      {-0.891f, -0.891f}, {-2.0f, -0.891f}, {INFINITY, 0.891f}, {-INFINITY, -0.891f},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(limit_sample(in), out) << in;
  // A NaN passes through unchanged; the limiter does not replace it.
  EXPECT_TRUE(std::isnan(limit_sample(nan)));
}

// A peaking section has a gain of one at zero frequency, so a constant ends up scaled by
// kOutputGain alone. The ten rounds make one second, time for the sections to settle.
TEST(RenderCallback, LargeInputIsLimitedAndConstantSettlesAtTheGain) {
  auto ring = new_sample_ring(1 << 16);
  RenderState state{std::move(ring.consumer), 2, design_render_eq(48000)};
  std::vector<float> out(2 * 4800);
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 4800; ++i) {
      const float pair[2] = {3.0f, 1.0f};
      ASSERT_TRUE(ring.producer.push_frame(pair, 2));
    }
    render_callback(state, out);
    for (const float s : out) EXPECT_LE(std::fabs(s), kLimit);
  }
  // The left input of 3 would settle near 2.12 and is held at the limit, while the right input of
  // 1 settles near 0.708, below it.
  EXPECT_EQ(out[out.size() - 2], kLimit);
  EXPECT_NEAR(out.back(), kOutputGain, 0.01 * kOutputGain);
}

}  // namespace
}  // namespace zv::routeprobe
