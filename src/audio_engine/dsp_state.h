#pragma once
// The render stream's processing chain: preamp, noise gate, compressor, equaliser,
// output gain and soft clip, stage by stage over a stretch of frames. The coefficients are rebuilt
// from the shared parameters on the first frame after their version changes; every
// buffer a rebuild needs is allocated here once, so the render thread never allocates.

#include <cstdint>
#include <memory>
#include <vector>

#include "realtime/biquad.h"
#include "audio_engine/compressor.h"
#include "audio_engine/engine_params.h"
#include "audio_engine/fir_filter.h"
#include "audio_engine/noise_gate.h"
#include "eq_fir/min_phase_fir.h"

namespace zv {

struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;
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
