#pragma once
// The one place where PulseAudio's error codes become the audio layer's kinds.

#include <string_view>

#include "platform/audio.h"

namespace zv::audio::pulse {

ErrorKind error_kind_of(int pa_error);

// "{step}: {PulseAudio's text}" with the kind that the code maps to.
AudioError pulse_error_value(int pa_error, std::string_view step);

inline zv::Unexpected<AudioError> pulse_error(int pa_error, std::string_view step) {
  return zv::Unexpected<AudioError>(pulse_error_value(pa_error, step));
}

}  // namespace zv::audio::pulse
