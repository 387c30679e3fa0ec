#include "audio_engine/engine_state.h"

namespace zv {

SpectrumSnapshot spectrum_snapshot(const SpectrumBands& bands) {
  SpectrumSnapshot snapshot;
  snapshot.running = bands.running;
  snapshot.sample_rate = bands.sampleRate;
  snapshot.input.assign(bands.input.begin(), bands.input.end());
  snapshot.output.assign(bands.output.begin(), bands.output.end());
  snapshot.difference.assign(bands.difference.begin(), bands.difference.end());
  snapshot.peak_db = bands.peakDb;
  return snapshot;
}

SpectrumSnapshot default_spectrum() { return spectrum_snapshot(default_spectrum_bands()); }

}  // namespace zv
