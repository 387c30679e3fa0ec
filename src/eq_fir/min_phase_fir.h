#pragma once
// Minimum-phase FIR design for the engine's equaliser: the magnitude follows the EQ curve
// (dB interpolated over log frequency), the phase is minimum so there is no pre-ringing.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "eq_fir/eq_point.h"

namespace zv {

inline constexpr std::size_t kFirTaps = 2048;
inline constexpr std::size_t kFirDesignSize = 2 * kFirTaps;

// The work arrays of one design, allocated once so a design on the render thread
// allocates nothing.
struct FirDesignWork {
  FirDesignWork() : re(kFirDesignSize), im(kFirDesignSize) {}
  std::vector<double> re;
  std::vector<double> im;
};

// Designs the taps for `points` (ascending frequency; the engine passes at least two, a
// single point gives a flat curve and none a unit impulse) at sample rate `fs`.
// taps[0] weighs the newest sample.
void design_min_phase_fir(std::span<const EqPoint> points, float fs, FirDesignWork& work,
                          std::span<float, kFirTaps> taps) noexcept;

// The same with its own work arrays.
std::vector<float> design_min_phase_fir(std::span<const EqPoint> points, float fs);

}  // namespace zv
