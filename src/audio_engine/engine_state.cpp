/*
 * Gives the analyser's default bands in the snapshot form that callers receive.
 */
#include "audio_engine/engine_state.h"

namespace zv {

SpectrumSnapshot default_spectrum() { return to_spectrum_snapshot(default_spectrum_bands()); }

}  // namespace zv
