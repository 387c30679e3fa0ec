#include "dsp/dsp_state.h"

#include <algorithm>
#include <cmath>

#include "dsp/settings_to_params.h"
#include "dsp/smoothing.h"
#include "dsp/soft_clip.h"

namespace zv {

namespace {

float db_to_gain(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

// Width of the peaking section of point i from the distance to its neighbour.
float peaking_width(const std::vector<EqPoint>& points, std::size_t i) noexcept {
  if (points.size() < 2) return 8.6f;
  const float f = points[i].frequencyHz;
  const float neighbour = i == 0 ? points[1].frequencyHz : points[i - 1].frequencyHz;
  const float r = std::max(f, neighbour) / std::max(std::min(f, neighbour), 1.0f);
  if (r <= 1.0001f) return 8.6f;
  return 2.0f * std::clamp(std::sqrt(r) / (r - 1.0f), 0.5f, 24.0f);
}

void rebuild_equaliser(DspState& s, bool force) noexcept {
  snapshot_eq_points_into(*s.params, s.points_scratch);
  if (s.points_scratch.size() >= 2) {
    TripleBuffer<FirKernel>& kernels = s.params->fir.kernels;
    if (force) {
      // Before the stream runs: the slot is the render side's own, so it designs there.
      design_fir_kernel(s.points_scratch, s.sample_rate, s.design_work, kernels.front());
    }
    if (s.fir_installed && !force && (s.eq_on || !s.eq_mix.at(0.0f))) {
      // On the render thread, while the filter is heard: the taps the updater designed
      // are faded in, at the latest once a fade in progress is over.
      s.fir_taps_waiting = true;
    } else {
      // A filter that was out of use holds stale samples; one that ran keeps its history.
      if (!s.fir_installed) s.fir.clear_history();
      if (!force) kernels.take();
      s.fir.use(kernels.front());
      s.fir_installed = true;
      s.fir_taps_waiting = false;
    }
  } else {
    s.fir_installed = false;
    s.fir_taps_waiting = false;
  }
}

void fade_in_waiting_taps(DspState& s) noexcept {
  s.fir_taps_waiting = false;
  TripleBuffer<FirKernel>& kernels = s.params->fir.kernels;
  if (!kernels.fresh()) return;
  // The slot being left returns to the updater at take(); the fade reads a copy of it.
  s.fir.hold_current();
  kernels.take();
  s.fir.cross_fade_to(kernels.front());
}

// The sections are only heard while no FIR is installed (no curve could be read).
void rebuild_biquads(DspState& s) noexcept {
  s.left_biquads.clear();
  s.right_biquads.clear();
  snapshot_eq_points_into(*s.params, s.points_scratch);
  for (std::size_t i = 0; i < s.points_scratch.size(); ++i) {
    const Biquad q = peaking_biquad(s.points_scratch[i].frequencyHz, s.points_scratch[i].gainDb,
                                    peaking_width(s.points_scratch, i), s.sample_rate);
    s.left_biquads.push_back(q);
    s.right_biquads.push_back(q);
  }
}

}  // namespace

DspState::DspState(std::shared_ptr<EngineParams> shared_params, float rate)
    : params(std::move(shared_params)), sample_rate(rate) {
  gate.prepare(rate);
  compressor.prepare(rate);
  left_biquads.reserve(kMaxEqPoints);
  right_biquads.reserve(kMaxEqPoints);
  points_scratch.reserve(kMaxEqPoints);
}

void rebuild_dsp(DspState& s, bool force) noexcept {
  const std::uint64_t version = s.params->version.load();
  if (!force && version == s.seen_version) return;
  s.seen_version = version;

  ScalarParams p;
  if (!s.params->scalars.with_lock([&](const ScalarParams& shared) { p = shared; })) p = default_scalar_params();
  s.preamp_gain = db_to_gain(p.preampDb);
  s.eq_on = p.eqEnabled;
  rebuild_equaliser(s, force);
  s.output_gain_on = p.outputGainEnabled;
  s.compressor_on = p.compressorEnabled;
  s.gate_on = p.gateEnabled;

  s.compressor.set(p);
  s.gate.set(p);
  s.output_gain = db_to_gain(p.outputGainDb);
  if (!s.fir_installed) rebuild_biquads(s);

  const float output = s.output_gain_on ? s.output_gain : 1.0f;
  const auto mix = [](bool on) { return on ? 1.0f : 0.0f; };
  if (force) {
    s.preamp.jump(s.preamp_gain);
    s.output.jump(output);
    s.gate_mix.jump(mix(s.gate_on));
    s.compressor_mix.jump(mix(s.compressor_on));
    s.eq_mix.jump(mix(s.eq_on));
  } else {
    s.preamp.move_to(s.preamp_gain);
    s.output.move_to(output);
    s.gate_mix.move_to(mix(s.gate_on));
    s.compressor_mix.move_to(mix(s.compressor_on));
    s.eq_mix.move_to(mix(s.eq_on));
  }
}

namespace {

// Multiplies n frames by the fade's gain, moving it on by n frames.
void apply_gain(DspFade& gain, float* left, float* right, std::size_t n) noexcept {
  if (!gain.moving()) {
    if (gain.to == 1.0f) return;
    for (std::size_t j = 0; j < n; ++j) {
      left[j] *= gain.to;
      right[j] *= gain.to;
    }
    return;
  }
  for (std::size_t j = 0; j < n; ++j) {
    const float g = gain.value();
    left[j] *= g;
    right[j] *= g;
    if (gain.moving()) ++gain.frame;
  }
}

// One stage over n frames as much as its mix says: in place when it is on, not at all
// when it is off (`idle` then sees the frames), and between the two the dry and the
// processed frames weighed by the fade.
template <typename Run, typename Idle>
void run_stage(DspState& s, DspFade& mix, float* left, float* right, std::size_t n, Run run, Idle idle) noexcept {
  if (mix.at(1.0f)) return run(left, right, n);
  if (mix.at(0.0f)) return idle(left, right, n);
  std::copy_n(left, n, s.dry_left.begin());
  std::copy_n(right, n, s.dry_right.begin());
  run(left, right, n);
  for (std::size_t j = 0; j < n; ++j) {
    const float w = mix.value();
    left[j] = s.dry_left[j] + (left[j] - s.dry_left[j]) * w;
    right[j] = s.dry_right[j] + (right[j] - s.dry_right[j]) * w;
    if (mix.moving()) ++mix.frame;
  }
}

void run_equaliser(DspState& s, float* left, float* right, std::size_t len) noexcept {
  if (s.fir_installed) {
    if (s.fir_taps_waiting && !s.fir.fading()) fade_in_waiting_taps(s);
    s.fir.process_block(left, right, len);
  } else {
    for (std::size_t j = 0; j < len; ++j) {
      for (Biquad& q : s.left_biquads) left[j] = q.process(left[j]);
      for (Biquad& q : s.right_biquads) right[j] = q.process(right[j]);
    }
  }
}

void pass(float*, float*, std::size_t) noexcept {}

}  // namespace

void process_block(DspState& s, float* left, float* right, std::size_t n) noexcept {
  static_assert(kDspChunk <= kCompressorChunk);
  while (n > 0) {
    const std::size_t len = std::min(n, kDspChunk);
    rebuild_dsp(s, false);
    apply_gain(s.preamp, left, right, len);
    run_stage(
        s, s.gate_mix, left, right, len, [&](float* l, float* r, std::size_t k) { s.gate.process_block(l, r, k); },
        pass);
    run_stage(
        s, s.compressor_mix, left, right, len,
        [&](float* l, float* r, std::size_t k) { s.compressor.process_block(l, r, k); }, pass);
    run_stage(
        s, s.eq_mix, left, right, len, [&](float* l, float* r, std::size_t k) { run_equaliser(s, l, r, k); },
        [&](float* l, float* r, std::size_t k) {
          // Off, the filter still takes the signal in, so switching it on again starts
          // from the recent signal.
          if (s.fir_installed) s.fir.feed_block(l, r, k);
        });
    apply_gain(s.output, left, right, len);
    for (std::size_t j = 0; j < len; ++j) {
      left[j] = soft_clip(left[j]);
      right[j] = soft_clip(right[j]);
    }
    left += len;
    right += len;
    n -= len;
  }
}

StereoFrame process_frame(DspState& s, float left, float right) noexcept {
  process_block(s, &left, &right, 1);
  return {left, right};
}

}  // namespace zv
