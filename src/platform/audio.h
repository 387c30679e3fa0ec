#pragma once
// The audio layer: a host that enumerates devices by direction, a device that
// names itself, reports its default stream configuration and builds 32-bit
// float streams, and a stream that can be started and dropped.
//
// Threads: every stream runs its data callback and its error callback on a
// thread of its own, one call at a time. Destroying a stream stops it, waits
// for that thread to end and destroys both callbacks with whatever they own.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "base/move_function.h"

namespace zv::audio {

enum class ErrorKind {
  DeviceBusy,
  DeviceChanged,
  DeviceNotAvailable,
  HostUnavailable,
  InvalidInput,
  PermissionDenied,
  RealtimeDenied,
  ResourceExhausted,
  StreamInvalidated,
  UnsupportedConfig,
  UnsupportedOperation,
  Xrun,
  BackendError,
  Other,
};

// The kind's name as reports print it ("DeviceBusy").
constexpr std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::DeviceBusy:
      return "DeviceBusy";
    case ErrorKind::DeviceChanged:
      return "DeviceChanged";
    case ErrorKind::DeviceNotAvailable:
      return "DeviceNotAvailable";
    case ErrorKind::HostUnavailable:
      return "HostUnavailable";
    case ErrorKind::InvalidInput:
      return "InvalidInput";
    case ErrorKind::PermissionDenied:
      return "PermissionDenied";
    case ErrorKind::RealtimeDenied:
      return "RealtimeDenied";
    case ErrorKind::ResourceExhausted:
      return "ResourceExhausted";
    case ErrorKind::StreamInvalidated:
      return "StreamInvalidated";
    case ErrorKind::UnsupportedConfig:
      return "UnsupportedConfig";
    case ErrorKind::UnsupportedOperation:
      return "UnsupportedOperation";
    case ErrorKind::Xrun:
      return "Xrun";
    case ErrorKind::BackendError:
      return "BackendError";
    case ErrorKind::Other:
      return "Other";
  }
  return "Other";
}

// What an error without a message says.
constexpr std::string_view error_kind_sentence(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::DeviceBusy:
      return "The requested device is temporarily busy. Another application or stream may be using it.";
    case ErrorKind::DeviceChanged:
      return "The audio route changed. The stream was automatically rerouted to a different device.";
    case ErrorKind::DeviceNotAvailable:
      return "The requested audio device is not available. It may have been disconnected.";
    case ErrorKind::HostUnavailable:
      return "The requested audio host is not available. The subsystem or daemon may not be installed or running.";
    case ErrorKind::InvalidInput:
      return "Invalid input or argument.";
    case ErrorKind::PermissionDenied:
      return "Permission denied. Grant the required access and retry.";
    case ErrorKind::RealtimeDenied:
      return "Real-time scheduling was refused for the audio thread. Audio may be subject to increased latency or "
             "glitches under load.";
    case ErrorKind::ResourceExhausted:
      return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
    case ErrorKind::StreamInvalidated:
      return "The stream configuration is no longer valid and must be rebuilt.";
    case ErrorKind::UnsupportedConfig:
      return "The requested stream configuration is not supported by the device.";
    case ErrorKind::UnsupportedOperation:
      return "The requested operation is not supported.";
    case ErrorKind::Xrun:
      return "A buffer underrun or overrun occurred.";
    case ErrorKind::BackendError:
      return "The audio backend returned an unclassified error.";
    case ErrorKind::Other:
      return "An error occurred.";
  }
  return "An error occurred.";
}

struct AudioError {
  ErrorKind kind = ErrorKind::Other;
  std::optional<std::string> message;

  // The message when there is one, else the kind's sentence.
  std::string text() const { return message ? *message : std::string(error_kind_sentence(kind)); }

  friend bool operator==(const AudioError&, const AudioError&) = default;
};

inline zv::Unexpected<AudioError> audio_error(ErrorKind kind, std::optional<std::string> message = std::nullopt) {
  return zv::Unexpected<AudioError>(AudioError{kind, std::move(message)});
}

// In the layer's order; the names are what listings and messages print.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

constexpr std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I24:
      return "I24";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U24:
      return "U24";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
    case SampleFormat::DsdU8:
      return "DsdU8";
    case SampleFormat::DsdU16:
      return "DsdU16";
    case SampleFormat::DsdU32:
      return "DsdU32";
  }
  return "F32";
}

enum class Direction { Input, Output };

struct BufferSizeRange {
  std::uint32_t min_frames = 0;
  std::uint32_t max_frames = 0;
  friend bool operator==(const BufferSizeRange&, const BufferSizeRange&) = default;
};

// What a device offers by default for one direction.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<BufferSizeRange> buffer_size;  // absent: the backend cannot tell
  SampleFormat sample_format = SampleFormat::F32;
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// How a stream is built. Samples are always 32-bit floats, interleaved.
struct StreamRequest {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  std::optional<std::uint32_t> buffer_frames;  // absent: the device's default
};

// Whole frames of interleaved samples, channel 0 first.
using InputCallback = zv::MoveFunction<void(std::span<const float> samples)>;
using OutputCallback = zv::MoveFunction<void(std::span<float> samples)>;
using ErrorCallback = zv::MoveFunction<void(AudioError error)>;

class Stream {
 public:
  virtual ~Stream() = default;  // drop: stops, joins the stream's thread, destroys the callbacks
  virtual zv::Expected<void, AudioError> start() = 0;
  // How long a frame waits in the server, as the server reports it to this stream: for a
  // render stream, from written to played. Absent where the backend cannot tell. Never
  // called from the stream's own callbacks (it waits on the stream's thread).
  virtual std::optional<std::uint64_t> latency_microseconds() { return std::nullopt; }
  // For a render stream whose adapter adapts what it keeps queued in the server: the
  // target in force now. Absent where the request fixed the size or the adapter does not
  // adapt. Any thread may ask.
  virtual std::optional<std::uint32_t> render_target_microseconds() const { return std::nullopt; }
};

class Device {
 public:
  virtual ~Device() = default;
  virtual Direction direction() const = 0;
  // A default handle looks the current default endpoint up again on every call.
  virtual zv::Expected<std::string, AudioError> name() const = 0;
  virtual zv::Expected<StreamConfig, AudioError> default_config(Direction direction) const = 0;
  // On failure the callbacks have been destroyed before the call returns.
  virtual zv::Expected<std::unique_ptr<Stream>, AudioError> build_input_stream(const StreamRequest& request,
                                                                               InputCallback data,
                                                                               ErrorCallback error) = 0;
  virtual zv::Expected<std::unique_ptr<Stream>, AudioError> build_output_stream(const StreamRequest& request,
                                                                                OutputCallback data,
                                                                                ErrorCallback error) = 0;
};

using DeviceList = std::vector<std::unique_ptr<Device>>;

class Host {
 public:
  virtual ~Host() = default;
  // A fresh enumeration of the active devices of one direction, in the system's order.
  virtual zv::Expected<DeviceList, AudioError> devices(Direction direction) = 0;
  // A handle that stands for the current default device; null when there is none now.
  virtual std::unique_ptr<Device> default_device(Direction direction) = 0;
};

// The one way the program names a device: an owned copy of its name.
inline zv::Expected<std::string, AudioError> device_name(const Device& device) { return device.name(); }

inline zv::Expected<StreamConfig, AudioError> default_stream_config(const Device& device, Direction direction) {
  return device.default_config(direction);
}

}  // namespace zv::audio
