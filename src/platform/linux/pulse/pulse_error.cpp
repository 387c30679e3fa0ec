/*
 * Sorts PulseAudio's error codes into the audio layer's kinds and builds the message that goes
 * with them. Codes with the same meaning for the caller share a kind, such as a refused and a
 * terminated connection.
 */
#include "platform/linux/pulse/pulse_error.h"

#include <pulse/def.h>
#include <pulse/error.h>

#include <string>

namespace zv::audio::pulse {

ErrorKind error_kind_of(int pa_error) {
  switch (pa_error) {
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
      return ErrorKind::PermissionDenied;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_VERSION:
      return ErrorKind::HostUnavailable;
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED:
    case PA_ERR_NODATA:
      return ErrorKind::DeviceNotAvailable;
    case PA_ERR_BUSY:
    case PA_ERR_EXIST:
      return ErrorKind::DeviceBusy;
    case PA_ERR_NOTSUPPORTED:
      return ErrorKind::UnsupportedConfig;
    case PA_ERR_INVALID:
      return ErrorKind::InvalidInput;
    case PA_ERR_TOOLARGE:
      return ErrorKind::ResourceExhausted;
    case PA_ERR_NOTIMPLEMENTED:
      return ErrorKind::UnsupportedOperation;
    // Codes without a case of their own, PA_ERR_TIMEOUT for one, end up here.
    default:
      return ErrorKind::BackendError;
  }
}

AudioError pulse_error_value(int pa_error, std::string_view step) {
  const char* text = pa_strerror(pa_error);
  std::string message(step);
  message += ": ";
  // A null text must not be appended to a string.
  message += text ? text : "Unknown error code";
  return AudioError{error_kind_of(pa_error), std::move(message)};
}

}  // namespace zv::audio::pulse
