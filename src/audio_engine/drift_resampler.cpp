#include "audio_engine/drift_resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zv {

namespace {

void count_missing_frame(EngineStats& stats, const EngineClock& clock) noexcept {
  const std::uint64_t now = clock.now();
  const std::uint64_t start = stats.engineStartMs.load(std::memory_order_relaxed);
  // The first second after the start plays silence while the ring fills; that is not an
  // underrun.
  if (now > start && now - start > 1000) stats.underruns.fetch_add(1, std::memory_order_relaxed);
}

// The interpolator's taps for kResamplerPhases + 1 read points from 0 to 1, the taps for
// a read point between two of them interpolated: a sinc at the input's own band edge under
// a Kaiser window (beta 8) of kResamplerTaps frames, each row scaled to a gain of exactly
// 1 at 0 Hz. Rows 1/128 of a frame apart keep the error of interpolating between them
// 80 dB down at 20 kHz (1/64 left it near 70).
constexpr std::size_t kResamplerPhases = 128;
static_assert(kResamplerTaps % 4 == 0);

// Four lanes, the vector every x86-64 processor has.
typedef float Lanes4 __attribute__((vector_size(16)));

__attribute__((always_inline)) inline Lanes4 load4(const float* p) noexcept {
  Lanes4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((always_inline)) inline float sum4(Lanes4 v) noexcept { return (v[0] + v[2]) + (v[1] + v[3]); }
constexpr std::size_t kHalf = kResamplerTaps / 2;
using TapRow = std::array<float, kResamplerTaps>;

double bessel_i0(double x) noexcept {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

const std::array<TapRow, kResamplerPhases + 1> kTapRows = [] {
  constexpr double beta = 8.0;
  std::array<TapRow, kResamplerPhases + 1> rows{};
  for (std::size_t p = 0; p <= kResamplerPhases; ++p) {
    const double phase = double(p) / double(kResamplerPhases);
    std::array<double, kResamplerTaps> h{};
    double sum = 0.0;
    for (std::size_t i = 0; i < kResamplerTaps; ++i) {
      // Distance of tap i's frame from the read point.
      const double t = double(i) - double(kHalf - 1) - phase;
      const double u = t / double(kHalf);
      const double window = std::fabs(u) >= 1.0 ? 0.0 : bessel_i0(beta * std::sqrt(1.0 - u * u)) / bessel_i0(beta);
      // On a frame the sinc is exactly 1 there and 0 at every other frame.
      const bool on_frame = t == std::round(t);
      const double sinc = on_frame ? (t == 0.0 ? 1.0 : 0.0) : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
      h[i] = sinc * window;
      sum += h[i];
    }
    for (std::size_t i = 0; i < kResamplerTaps; ++i) rows[p][i] = float(h[i] / sum);
  }
  return rows;
}();

void push_frame(DriftResampler& r, float left, float right) noexcept {
  r.history_left[r.oldest] = r.history_left[r.oldest + kResamplerTaps] = left;
  r.history_right[r.oldest] = r.history_right[r.oldest + kResamplerTaps] = right;
  r.oldest = r.oldest + 1 == kResamplerTaps ? 0 : r.oldest + 1;
}

// The input frames a stretch moves past, taken from the ring in runs before they are
// interpolated.
struct Staged {
  static constexpr std::size_t kFrames = 160;
  std::array<float, 2 * kFrames> values;
  std::size_t owed = 0;   // frames of the stretch not yet taken from the ring
  std::size_t count = 0;  // frames of the current run, those the ring did not hold included
  std::size_t taken = 0;  // frames of the run the ring gave
  std::size_t used = 0;
};

// The next run of at most Staged::kFrames frames; those the ring does not hold read as
// silence and are counted.
void stage_run(DriftResampler& r, SampleRingConsumer& ring, EngineStats& stats, const EngineClock& clock,
               Staged& staged) noexcept {
  staged.count = std::min(staged.owed, Staged::kFrames);
  staged.owed -= staged.count;
  staged.taken = ring.pop_frames(staged.values.data(), 2, staged.count);
  staged.used = 0;
  for (std::size_t missing = staged.taken; missing < staged.count; ++missing) {
    count_missing_frame(stats, clock);
    r.ran_dry = true;
  }
}

void push_staged(DriftResampler& r, SampleRingConsumer& ring, EngineStats& stats, const EngineClock& clock,
                 Staged& staged) noexcept {
  if (staged.used == staged.count) stage_run(r, ring, stats, clock, staged);
  if (staged.used < staged.taken) {
    push_frame(r, staged.values[2 * staged.used], staged.values[2 * staged.used + 1]);
  } else {
    push_frame(r, 0.0f, 0.0f);
  }
  ++staged.used;
}

void drop_frames(SampleRingConsumer& ring, std::uint64_t frames) noexcept {
  float values[2 * 64];
  while (frames > 0) {
    const std::size_t run = std::size_t(std::min<std::uint64_t>(frames, 64));
    if (ring.pop_frames(values, 2, run) < run) return;
    frames -= run;
  }
}

// Output frames of a stretch no longer than kStretch, so the input it needs is one run
// at any ratio the steering sets (at most kMaxRatio per frame, plus the one the phase
// owes).
constexpr std::size_t kStretch = 128;
static_assert(std::size_t(kStretch * kMaxRatio) + 2 <= Staged::kFrames);

void read_stretch(DriftResampler& r, SampleRingConsumer& ring, EngineStats& stats, const EngineClock& clock,
                  float* left, float* right, std::size_t n) noexcept {
  // The input frames the stretch moves past, counted with the same arithmetic as below.
  std::size_t needed = 0;
  float phase = r.phase;
  for (std::size_t j = 0; j < n; ++j) {
    while (phase >= 1.0f) {
      phase -= 1.0f;
      ++needed;
    }
    phase += r.ratio;
  }
  Staged staged;
  staged.owed = needed;
  for (std::size_t j = 0; j < n; ++j) {
    while (r.phase >= 1.0f) {
      push_staged(r, ring, stats, clock, staged);
      r.phase -= 1.0f;
    }
    const float position = r.phase * float(kResamplerPhases);
    const std::size_t row = std::min(std::size_t(position), kResamplerPhases - 1);
    const float between = position - float(row);
    const TapRow& a = kTapRows[row];
    const TapRow& b = kTapRows[row + 1];
    const float* hl = r.history_left.data() + r.oldest;
    const float* hr = r.history_right.data() + r.oldest;
    Lanes4 sum_left{}, sum_right{};
    for (std::size_t i = 0; i < kResamplerTaps; i += 4) {
      const Lanes4 ta = load4(a.data() + i);
      const Lanes4 tap = ta + (load4(b.data() + i) - ta) * between;
      sum_left += tap * load4(hl + i);
      sum_right += tap * load4(hr + i);
    }
    left[j] = sum4(sum_left);
    right[j] = sum4(sum_right);
    r.phase += r.ratio;
  }
}

}  // namespace

void steer_resampler(DriftResampler& r, std::uint64_t fill_frames, std::uint64_t block_frames, std::uint64_t in_flight,
                     std::uint64_t capture_block) noexcept {
  r.ring_was_empty = fill_frames == 0;
  r.may_prime = false;
  // A ring that ran dry is not steered back: steering the shortfall out would bend the
  // pitch for seconds, and the integral would learn it as a clock offset and overshoot.
  // Reading waits instead until the target is back, as the capture side lets a ring that
  // ran full down to its target at once.
  if (r.primed && r.ran_dry) r.primed = false;
  if (r.ring_frames == 0) {
    r.ratio = 1.0f;
    return;
  }
  const float ring = float(r.ring_frames);
  const float block = float(block_frames);
  // The ring's level over time is what is kept at half the ring. The fill read at the
  // start of a render callback is half a render block above it (the callback takes its
  // block right after), and the fill with the frames in flight added is half a capture
  // block above that (a block's frames reach the ring together, the last of them when it
  // arrives).
  const float target = 0.5f * ring + 0.5f * block + 0.5f * float(capture_block);
  in_flight = std::min(in_flight, capture_block);
  float seen = float(fill_frames + in_flight);
  if (!r.primed) {
    // Reading starts once the ring holds its target and the frames the interpolator looks
    // ahead, so the first block finds every frame it takes and the level starts where the
    // steering holds it; sooner only when the next capture block would not fit and may
    // arrive before the next render callback (a sixteenth of the ring, 2.5 ms, leaves
    // room for the callbacks' lateness), since frames the capture side lets go are a gap
    // as much as missing ones. A ring too small for its target starts once full.
    // Whatever waits above the target is dropped.
    const std::uint64_t keep = std::min(std::uint64_t(std::lround(target)) + kLookAhead, r.ring_frames);
    const std::uint64_t waiting = fill_frames + in_flight;
    const bool would_overrun =
        fill_frames + capture_block > r.ring_frames && capture_block - in_flight < block_frames + r.ring_frames / 16;
    r.may_prime = block_frames > 0 && (waiting >= keep || would_overrun);
    if (r.may_prime) {
      r.excess = std::min(fill_frames, waiting > keep ? waiting - keep : 0);
      seen = float(waiting - r.excess) - float(kLookAhead);
    }
  }
  const float raw_error = (seen - target) / ring;
  float error = raw_error;
  const bool acquiring = r.steered_frames < std::uint64_t(kAcquisitionRings) * r.ring_frames;
  if (r.primed || r.may_prime) {
    // The callback that starts reading takes the error as it is.
    const float share = acquiring ? 1.0f : std::min(1.0f, block / (kSteeringSmoothing * ring));
    r.smoothed_error = r.smoothing ? r.smoothed_error + (raw_error - r.smoothed_error) * share : raw_error;
    r.smoothing = true;
    error = r.smoothed_error;
    if (r.primed && acquiring) r.steered_frames += block_frames;
  } else {
    r.smoothing = false;
  }
  const float gain = acquiring ? kDriftIntegralGain : kSettledIntegralGain;
  const float wanted = 1.0f + 0.01f * error + r.drift;
  r.ratio = std::clamp(wanted, kMinRatio, kMaxRatio);
  // No integration while the ratio sits at a limit the error pushes it against: the
  // learnt offset would wind up there and overshoot the fill for many seconds after.
  const bool pushed_against_limit = (wanted > kMaxRatio && error > 0.0f) || (wanted < kMinRatio && error < 0.0f);
  if (r.primed && !pushed_against_limit) {
    r.drift = std::clamp(r.drift + gain * error * block / ring, kMinRatio - 1.0f, kMaxRatio - 1.0f);
  }
}

void read_resampled_block(DriftResampler& r, SampleRingConsumer& ring, EngineStats& stats, const EngineClock& clock,
                          float* left, float* right, std::size_t n) noexcept {
  if (!r.primed) {
    if (!r.may_prime) {
      for (std::size_t j = 0; j < n; ++j) {
        if (r.ring_was_empty) count_missing_frame(stats, clock);
        left[j] = right[j] = 0.0f;
      }
      return;
    }
    if (n == 0) return;
    drop_frames(ring, r.excess);
    r.excess = 0;
    // The frame at the read point and the ones after it that the taps weigh; before it
    // the history is silence, after a dry ring as at the start.
    r.history_left.fill(0.0f);
    r.history_right.fill(0.0f);
    r.oldest = 0;
    r.ran_dry = false;
    Staged staged;
    staged.owed = kLookAhead;
    for (std::size_t i = 0; i < kLookAhead; ++i) push_staged(r, ring, stats, clock, staged);
    r.primed = true;
  }
  while (n > 0) {
    const std::size_t len = std::min(n, kStretch);
    read_stretch(r, ring, stats, clock, left, right, len);
    left += len;
    right += len;
    n -= len;
  }
}

StereoFrame read_resampled_frame(DriftResampler& r, SampleRingConsumer& ring, EngineStats& stats,
                                 const EngineClock& clock) noexcept {
  StereoFrame out;
  read_resampled_block(r, ring, stats, clock, &out.left, &out.right, 1);
  return out;
}

}  // namespace zv
