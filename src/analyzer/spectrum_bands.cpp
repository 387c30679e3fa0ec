/*
 * Builds the silent starting spectra, copies spectra into the page's record, and changes the
 * shared ones only inside `with_lock`.
 */
#include "analyzer/spectrum_bands.h"

namespace zv {

SpectrumBands default_spectrum_bands() noexcept {
  SpectrumBands bands;
  bands.input.fill(kSilenceDb);
  bands.output.fill(kSilenceDb);
  // -120 here lies below the -60 dB floor of an analysed difference.
  bands.difference.fill(kSilenceDb);
  return bands;
}

// Takes no lock itself, so `bands` must not change during the copy.
SpectrumSnapshot to_spectrum_snapshot(const SpectrumBands& bands) {
  SpectrumSnapshot snapshot;
  snapshot.running = bands.running;
  snapshot.sampleRate = bands.sampleRate;
  snapshot.input.assign(bands.input.begin(), bands.input.end());
  snapshot.output.assign(bands.output.begin(), bands.output.end());
  snapshot.difference.assign(bands.difference.begin(), bands.difference.end());
  snapshot.peakDb = bands.peakDb;
  return snapshot;
}

void publish_spectrum(SharedSpectrum& spectrum, const SpectrumBands& snapshot) {
  spectrum.with_lock([&](SpectrumBands& shared) { shared = snapshot; });
}

void clear_spectrum_running(SharedSpectrum& spectrum) {
  spectrum.with_lock([](SpectrumBands& shared) { shared.running = false; });
}

}  // namespace zv
