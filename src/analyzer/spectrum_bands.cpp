#include "analyzer/spectrum_bands.h"

namespace zv {

SpectrumBands default_spectrum_bands() noexcept {
  SpectrumBands bands;
  bands.input.fill(kSilenceDb);
  bands.output.fill(kSilenceDb);
  bands.difference.fill(kSilenceDb);
  return bands;
}

void publish_spectrum(SharedSpectrum& spectrum, const SpectrumBands& snapshot) {
  spectrum.with_lock([&](SpectrumBands& shared) { shared = snapshot; });
}

void clear_spectrum_running(SharedSpectrum& spectrum) {
  spectrum.with_lock([](SpectrumBands& shared) { shared.running = false; });
}

}  // namespace zv
