#pragma once
// What the engine commands make of the page's settings: the equaliser curve and the
// clamped scalars.

#include <array>
#include <cstddef>
#include <vector>

#include "dsp/engine_params.h"
#include "eq_fir/eq_point.h"
#include "records/engine_records.h"

namespace zv {

// The 31 third-octave centres used when the settings name no frequencies.
inline constexpr std::array<float, 31> kDefaultEqFrequencies = {
    20.0f,   25.0f,   31.5f,   40.0f,   50.0f,   63.0f,    80.0f,    100.0f,   125.0f,  160.0f,  200.0f,
    250.0f,  315.0f,  400.0f,  500.0f,  630.0f,  800.0f,   1000.0f,  1250.0f,  1600.0f, 2000.0f, 2500.0f,
    3150.0f, 4000.0f, 5000.0f, 6300.0f, 8000.0f, 10000.0f, 12500.0f, 16000.0f, 20000.0f};

// The most points the commands accept; the render thread's buffers are sized for it.
inline constexpr std::size_t kMaxEqPoints = 256;

// The curve of the settings: their frequencies (or the 31 defaults) paired with their
// gains, non-finite and non-positive points left out, sorted by frequency (stable); the
// single point (1000 Hz, 0 dB) when nothing is left.
std::vector<EqPoint> build_eq_points(const AudioEngineSettings& settings);
std::vector<EqPoint> build_eq_points_from(const std::vector<float>& frequencies, const std::vector<float>& gains);

// The seventeen scalars clamped to their ranges and the four flags as they are.
ScalarParams clamp_engine_params(const AudioEngineSettings& settings);

// The settings used when the parameter lock is poisoned.
AudioEngineSettings default_engine_settings();

// The scalars of those settings, clamped.
ScalarParams default_scalar_params();

// A copy of the curve taken under the EQ lock; empty when the lock is poisoned.
std::vector<EqPoint> snapshot_eq_points(EngineParams& params);

// The same into `out` without allocating while the curve fits its capacity.
void snapshot_eq_points_into(EngineParams& params, std::vector<EqPoint>& out);

// Replaces the curve under the EQ lock and, on the calling thread, designs its FIR taps
// for `sample_rate` and hands them to the render thread, which takes them at its next
// rebuild. The version is left to the caller. A curve of fewer than two points designs
// nothing: the render thread then runs no FIR.
void publish_eq_curve(EngineParams& params, std::vector<EqPoint> points, float sample_rate);

}  // namespace zv
