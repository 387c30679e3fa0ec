#pragma once
// The analyser's published spectra: 256 log-spaced bands from 20 Hz to 20 kHz, shared
// under the spectrum lock and replaced whole by each publication.

#include <array>
#include <cstddef>

#include "realtime/guarded.h"
#include "records/engine_records.h"

namespace zv {

inline constexpr std::size_t kSpectrumBands = 256;
inline constexpr float kSilenceDb = -120.0f;

using BandLevels = std::array<float, kSpectrumBands>;

struct SpectrumBands {
  BandLevels input;
  BandLevels output;
  BandLevels difference;
  float sampleRate = 0.0f;
  float peakDb = kSilenceDb;
  bool running = false;
};

// Every band silent, no rate, not running.
SpectrumBands default_spectrum_bands() noexcept;

using SharedSpectrum = Guarded<SpectrumBands>;

// The record the page reads.
SpectrumSnapshot to_spectrum_snapshot(const SpectrumBands& bands);

// Replaces the shared spectra; a poisoned lock drops the new ones.
void publish_spectrum(SharedSpectrum& spectrum, const SpectrumBands& snapshot);

// Marks the shared spectra as no longer running, keeping the last values.
void clear_spectrum_running(SharedSpectrum& spectrum);

}  // namespace zv
