#pragma once
// The render stream's processing chain: preamp, noise gate, compressor, equaliser,
// output gain and soft clip, stage by stage over a stretch of frames. The coefficients are rebuilt
// from the shared parameters on the first frame after their version changes; a new gain,
// a stage switched on or off and new equaliser taps are faded in over kDspFadeFrames
// rather than applied at once, so turning a knob never clicks. Every buffer a rebuild
// needs is allocated here once, so the render thread never allocates.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "realtime/biquad.h"
#include "dsp/compressor.h"
#include "dsp/engine_params.h"
#include "dsp/fir_filter.h"
#include "dsp/noise_gate.h"
#include "eq_fir/min_phase_fir.h"

namespace zv {

struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;
};

// A setting that moves to a new value over kDspFadeFrames frames instead of at once:
// a gain, or how much of a stage's output is heard (0 off, 1 on). A new value that comes
// while one is still being reached is reached from where the fade stands.
inline constexpr std::size_t kDspFadeFrames = kFirFadeFrames;

struct DspFade {
  float from = 1.0f;
  float to = 1.0f;
  std::size_t frame = kDspFadeFrames;  // frames of the fade done

  bool moving() const noexcept { return frame < kDspFadeFrames; }
  float value() const noexcept { return moving() ? from + (to - from) * fir_fade_weights()[frame] : to; }
  // Fully at `v`: on and off without a fade.
  bool at(float v) const noexcept { return !moving() && to == v; }
  void jump(float v) noexcept {
    from = to = v;
    frame = kDspFadeFrames;
  }
  void move_to(float v) noexcept {
    if (v == to) return;
    from = value();
    to = v;
    frame = 0;
  }
};

struct DspState {
  DspState(std::shared_ptr<EngineParams> shared_params, float rate);

  std::shared_ptr<EngineParams> params;
  std::uint64_t seen_version = 0;
  float sample_rate;

  bool eq_on = false;
  bool output_gain_on = false;
  bool compressor_on = false;
  bool gate_on = false;
  float preamp_gain = 1.0f;
  float output_gain = 1.0f;

  // What is heard of each: a knob turned or a stage switched moves these over a fade
  // rather than stepping, so neither clicks. The output gain's fade goes to 1 while the
  // stage is off.
  DspFade preamp;
  DspFade output;
  DspFade gate_mix;
  DspFade compressor_mix;
  DspFade eq_mix;
  // A stage's input while its output is being faded in or out.
  std::array<float, kCompressorChunk> dry_left{}, dry_right{};

  // The FIR is in use when the curve has two or more points; its history survives a
  // rebuild and new taps are cross-faded in, so moving a slider changes the sound without
  // a click. New taps that arrive during a fade wait for its end.
  FirFilter fir;
  bool fir_installed = false;
  bool fir_taps_waiting = false;
  std::vector<Biquad> left_biquads;
  std::vector<Biquad> right_biquads;

  NoiseGate gate;
  Compressor compressor;

  // Preallocated work space of the rebuild.
  FirDesignWork design_work;
  std::vector<EqPoint> points_scratch;
};

// Rebuilds the coefficients when `force` is set or the shared version moved.
void rebuild_dsp(DspState& state, bool force) noexcept;

// The most frames the chain takes between two looks at the parameters' version.
inline constexpr std::size_t kDspChunk = kCompressorChunk;

// One frame through the chain.
StereoFrame process_frame(DspState& state, float left, float right) noexcept;
// n frames through the chain in place, as frame after frame through process_frame would,
// except that the parameters' version is looked at once per kDspChunk frames.
void process_block(DspState& state, float* left, float* right, std::size_t n) noexcept;

}  // namespace zv
