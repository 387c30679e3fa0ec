#pragma once
// The one place where the audio system's result codes become the audio layer's kinds.

#include <windows.h>

#include <string_view>

#include "platform/audio.h"

namespace zv::audio::wasapi {

ErrorKind error_kind_of(HRESULT result);

// A gone endpoint (removed, disabled, unplugged, the audio service stopped) is told by
// its kind's sentence alone: what failed on the way there says nothing more to the
// user. Every other failure reads "{step}: {system text} (os error {code})", or
// without a step (empty) the system's part alone.
AudioError wasapi_error_value(HRESULT result, std::string_view step);

inline zv::Unexpected<AudioError> wasapi_error(HRESULT result, std::string_view step) {
  return zv::Unexpected<AudioError>(wasapi_error_value(result, step));
}

}  // namespace zv::audio::wasapi
