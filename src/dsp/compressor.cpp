#include "dsp/compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/lanes8.h"
#include "dsp/smoothing.h"

namespace zv {

namespace {

// The detector's floor in linear level (-180 dB), so silence has a finite level in dB.
constexpr float kDetectorFloor = 1e-9f;
// The smallest gain the reduction meter turns into dB (-120 dB).
constexpr float kMeterGainFloor = 0.000001f;
// The automatic makeup undoes the reduction up to about +12 dB; the floor keeps the
// division finite.
constexpr float kMakeupGainFloor = 0.0001f;
constexpr float kMaxMakeup = 3.981f;
// 20 log10(x) = log2(x) x 20 log10(2), and 10^(-r / 20) = 2^(-r x log2(10) / 20).
constexpr float kDbPerOctave = 6.0205999132796239f;
constexpr float kOctavesPerDb = 0.16609640474436813f;

typedef std::int32_t Ints8 __attribute__((vector_size(32)));

__attribute__((always_inline)) inline Lanes8 max8(Lanes8 a, Lanes8 b) noexcept { return a < b ? b : a; }

// log2 of positive normal numbers: the exponent, and the mantissa m taken to [0.707, 1.414)
// whose logarithm is 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172, as an odd series to
// s^9 (the next term is below 1e-9).
__attribute__((always_inline)) inline Lanes8 log2_8(Lanes8 x) noexcept {
  const Ints8 bits = (Ints8)x;
  Ints8 exponent = ((bits >> 23) & 0xff) - 127;
  const Ints8 mantissa_bits = (bits & 0x7fffff) | 0x3f800000;
  Lanes8 m = (Lanes8)mantissa_bits;
  const Ints8 high = m > 1.41421356f;
  m = high ? m * 0.5f : m;
  exponent = exponent - high;  // high is -1 where true
  const Lanes8 s = (m - 1.0f) / (m + 1.0f);
  const Lanes8 s2 = s * s;
  const Lanes8 series = 1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f))));
  constexpr float kTwoOverLn2 = 2.8853900817779268f;
  return __builtin_convertvector(exponent, Lanes8) + s * series * kTwoOverLn2;
}

// 2^y for y in [-126, 0]: 2^k, k the nearest integer, as the exponent field, times 2^f,
// |f| <= 0.5, as its series to f^7 (the next term is below 1e-8).
__attribute__((always_inline)) inline Lanes8 exp2_8(Lanes8 y) noexcept {
  y = max8(y, splat8(-126.0f));
  const Lanes8 shifted = y + 0.5f;
  Ints8 k = __builtin_convertvector(shifted, Ints8);       // towards zero
  k = k + (__builtin_convertvector(k, Lanes8) > shifted);  // true is -1: the floor
  const Lanes8 f = (y - __builtin_convertvector(k, Lanes8)) * 0.69314718055994531f;
  const Lanes8 p =
      1.0f +
      f * (1.0f + f * (1.0f / 2.0f +
                       f * (1.0f / 6.0f +
                            f * (1.0f / 24.0f + f * (1.0f / 120.0f + f * (1.0f / 720.0f + f * (1.0f / 5040.0f)))))));
  const Ints8 scale_bits = (k + 127) << 23;
  return p * (Lanes8)scale_bits;
}

// From the detector's level to the target gain, eight frames at a time, in place; n is
// rounded up to whole groups of eight, the extra lanes being the work space's own values.
__attribute__((always_inline)) inline void targets_body(const Compressor& c, float* level, std::size_t n) noexcept {
  const Compressor::Derived& d = c.derived;
  const Lanes8 floor = splat8(kDetectorFloor), threshold = splat8(c.threshold_db);
  const Lanes8 slope = splat8(d.slope), half = splat8(d.half_knee), knee_scale = splat8(d.knee_scale);
  const bool has_knee = c.knee_db > 0.0f;
  for (std::size_t j = 0; j < n; j += 8) {
    const Lanes8 over = log2_8(max8(load8(level + j), floor)) * kDbPerOctave - threshold;
    Lanes8 reduction = over * slope;
    if (has_knee) {
      const Lanes8 into_knee = over + half;
      reduction = over >= half ? reduction : into_knee * into_knee * knee_scale;
    }
    reduction = over <= -half ? Lanes8{} : reduction;
    store8(level + j, exp2_8(reduction * -kOctavesPerDb));
  }
}

void targets_portable(const Compressor& c, float* level, std::size_t n) noexcept { targets_body(c, level, n); }

#if defined(__x86_64__)
__attribute__((target("avx2"))) void targets_avx2(const Compressor& c, float* level, std::size_t n) noexcept {
  targets_body(c, level, n);
}
#endif

using TargetsFunction = void (*)(const Compressor&, float*, std::size_t) noexcept;

TargetsFunction pick_targets() noexcept {
#if defined(__x86_64__)
  __builtin_cpu_init();  // this runs among the static constructors
  if (__builtin_cpu_supports("avx2")) return targets_avx2;
#endif
  return targets_portable;
}

const TargetsFunction kTargets = pick_targets();

}  // namespace

void Compressor::prepare(float rate) noexcept {
  sample_rate = rate;
  rms_coef = 1.0f - std::exp(-1.0f / (0.01f * rate));
  makeup_coef = smoothing_coef(250.0f, rate);
  derived.rms_keep = 1.0f - rms_coef;
}

void Compressor::set(const ScalarParams& p) noexcept {
  const float fs = sample_rate;
  threshold_db = p.compressorThresholdDb;
  ratio = p.compressorRatio;
  attack_coef = smoothing_coef(p.compressorAttackMs, fs);
  release_coef = smoothing_coef(p.compressorReleaseMs, fs);
  knee_db = p.compressorKneeDb;
  mix = p.compressorMix;
  wet_gain = std::pow(10.0f, p.compressorWetGainDb / 20.0f);
  sidechain_hz = p.compressorSidechainHz;
  sidechain_coef = sidechain_hz > 0.0f ? std::exp(-2.0f * std::numbers::pi_v<float> * sidechain_hz / fs) : 0.0f;
  detector_mix = p.compressorDetectorMix;
  auto_gain = p.compressorAutoGain;
  derived.slope = ratio > 1.0f ? 1.0f - 1.0f / ratio : 0.0f;
  derived.half_knee = knee_db / 2.0f;
  derived.knee_scale = knee_db > 0.0f ? derived.slope / (2.0f * knee_db) : 0.0f;
  derived.dry = 1.0f - mix;
  derived.wet = wet_gain * mix;
  derived.detector_keep = 1.0f - detector_mix;
}

void Compressor::reset() noexcept {
  gain = 1.0f;
  sidechain_previous_input = 0.0f;
  sidechain_previous_output = 0.0f;
  rms = 0.0f;
  rms_square = 0.0f;
  makeup = 1.0f;
}

float Compressor::gain_reduction_db() const noexcept {
  return std::fmaxf(-20.0f * std::log10(std::fmaxf(gain, kMeterGainFloor)), 0.0f);
}

void Compressor::process_block(float* left, float* right, std::size_t n) noexcept {
  for (; n > kCompressorChunk; n -= kCompressorChunk, left += kCompressorChunk, right += kCompressorChunk) {
    process_block(left, right, kCompressorChunk);
  }
  float* level = work.level.data();
  // The detector, frame by frame: the side-chain and the RMS are recursions.
  for (std::size_t j = 0; j < n; ++j) {
    float x = frame_level(left[j], right[j]);
    if (sidechain_hz > 0.0f) {
      // A one-pole high-pass on the rectified level, not on each channel's audio: what the
      // detector then follows is the level's ripple and its movements, not the level itself.
      const float y = sidechain_coef * sidechain_previous_output + (x - sidechain_previous_input);
      sidechain_previous_input = x;
      sidechain_previous_output = y;
      x = std::fabs(y);
    }
    if (detector_mix > 0.0f) {
      rms_square = x * x * rms_coef + derived.rms_keep * rms_square;
      x = max_passing_nan(std::sqrt(rms_square), kDetectorFloor) * detector_mix + derived.detector_keep * x;
    }
    level[j] = x;
  }
  if (detector_mix > 0.0f) rms = std::sqrt(rms_square);
  // Level to target gain: the same for every frame, so eight at a time.
  if (derived.slope > 0.0f) {
    kTargets(*this, level, n);
  } else {
    std::fill_n(level, n, 1.0f);
  }
  // The gain and the makeup follow their targets, frame by frame, and apply.
  const float dry = derived.dry, wet = derived.wet;
  for (std::size_t j = 0; j < n; ++j) {
    const float target = level[j];
    gain += (target - gain) * (target < gain ? attack_coef : release_coef);
    const float wanted = std::clamp(1.0f / max_passing_nan(gain, kMakeupGainFloor), 1.0f, kMaxMakeup);
    makeup += (wanted - makeup) * makeup_coef;
    const float applied = gain * ((makeup - 1.0f) * auto_gain + 1.0f) * wet;
    left[j] = left[j] * dry + left[j] * applied;
    right[j] = right[j] * dry + right[j] * applied;
  }
}

float compressor_reduction_db(float over_db, float ratio, float knee_db) noexcept {
  if (ratio <= 1.0f) return 0.0f;
  const float slope = 1.0f - 1.0f / ratio;
  if (over_db <= -knee_db / 2.0f) return 0.0f;
  if (over_db >= knee_db / 2.0f || knee_db <= 0.0f) return over_db * slope;
  const float into_knee = over_db + knee_db / 2.0f;
  return slope * into_knee * into_knee / (2.0f * knee_db);
}

}  // namespace zv
