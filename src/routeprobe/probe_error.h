#pragma once
// What a failing step of routeprobe returns: a text error of its own (an
// English message in lower case) or an error of the audio layer, unchanged.

#include <string>
#include <variant>

#include "base/expected.h"
#include "platform/audio.h"

namespace zv::routeprobe {

struct TextError {
  std::string message;
  friend bool operator==(const TextError&, const TextError&) = default;
};

using ProbeError = std::variant<TextError, audio::AudioError>;

template <class T>
using ProbeResult = zv::Expected<T, ProbeError>;

inline zv::Unexpected<ProbeError> text_error(std::string message) {
  return zv::Unexpected<ProbeError>(ProbeError(TextError{std::move(message)}));
}

inline zv::Unexpected<ProbeError> probe_error(audio::AudioError error) {
  return zv::Unexpected<ProbeError>(ProbeError(std::move(error)));
}

// The message, or for an audio error its message else its kind's sentence.
std::string plain_text(const ProbeError& error);

// A text error as its quoted form; an audio error as its record form,
// Error { kind: Xrun, message: None }.
std::string debug_form(const ProbeError& error);

}  // namespace zv::routeprobe
