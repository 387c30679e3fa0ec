/*
 * Maps result codes to error kinds and builds the error values from them. A small first table
 * holds the codes that need no message; `error_kind_of` asks it before its own larger table, and
 * `wasapi_error_value` asks it to decide whether to write a message at all. A code added to the
 * first table therefore changes both the kind and the text.
 */
#include "platform/windows/wasapi/wasapi_error.h"

#include <audioclient.h>

#include <optional>
#include <string>

#include "base/os_error.h"

namespace zv::audio::wasapi {
namespace {

// ERROR_NOT_FOUND as a result code: an endpoint id that names no device.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);

// The kinds whose sentence is the whole message.
std::optional<ErrorKind> sentence_only_kind(HRESULT result) {
  switch (result) {
    case AUDCLNT_E_DEVICE_INVALIDATED:
    case AUDCLNT_E_SERVICE_NOT_RUNNING:
    case kNotFound:
      return ErrorKind::DeviceNotAvailable;
    case AUDCLNT_E_RESOURCES_INVALIDATED:
      return ErrorKind::StreamInvalidated;
    default:
      return std::nullopt;
  }
}

}  // namespace

ErrorKind error_kind_of(HRESULT result) {
  // Asked first so that this function answers for every code on its own, also for callers that
  // build their own message.
  if (auto kind = sentence_only_kind(result)) return *kind;
  switch (result) {
    case AUDCLNT_E_DEVICE_IN_USE:
    case AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED:
    case AUDCLNT_E_ENGINE_PERIODICITY_LOCKED:
    case AUDCLNT_E_ENGINE_FORMAT_LOCKED:
      return ErrorKind::DeviceBusy;
    case AUDCLNT_E_UNSUPPORTED_FORMAT:
    case AUDCLNT_E_BUFFER_SIZE_ERROR:
    case AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED:
    case AUDCLNT_E_INVALID_DEVICE_PERIOD:
      return ErrorKind::UnsupportedConfig;
    case E_INVALIDARG:
    case E_POINTER:
    case AUDCLNT_E_INVALID_SIZE:
      return ErrorKind::InvalidInput;
    case E_ACCESSDENIED:
      return ErrorKind::PermissionDenied;
    case E_OUTOFMEMORY:
    case AUDCLNT_E_CPUUSAGE_EXCEEDED:
    case AUDCLNT_E_BUFFER_TOO_LARGE:
      return ErrorKind::ResourceExhausted;
    case E_NOTIMPL:
    case AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED:
    case AUDCLNT_E_EVENTHANDLE_NOT_SET:
      return ErrorKind::UnsupportedOperation;
    case REGDB_E_CLASSNOTREG:
    case CO_E_NOTINITIALIZED:
    case AUDCLNT_E_ENDPOINT_CREATE_FAILED:
      return ErrorKind::HostUnavailable;
    // Codes without an entry still give a usable error, and the system's text in the message tells
    // them apart.
    default:
      return ErrorKind::BackendError;
  }
}

AudioError wasapi_error_value(HRESULT result, std::string_view step) {
  // No message at all is what marks the sentence-only case, so `step` is dropped here.
  if (auto kind = sentence_only_kind(result)) return AudioError{*kind, std::nullopt};
  std::string message(step);
  // The separator is added only after a step; an empty one would otherwise leave the message
  // starting with a colon.
  if (!message.empty()) message += ": ";
  message += os_error_text(static_cast<int>(result));
  return AudioError{error_kind_of(result), std::move(message)};
}

}  // namespace zv::audio::wasapi
