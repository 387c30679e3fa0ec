#pragma once
// The audio layer: a host that enumerates devices by direction, a device that
// names itself, reports its default stream configuration and builds 32-bit
// float streams, and a stream that can be started and dropped.
//
// Threads: every stream runs its data callback and its error callback on a
// thread of its own, one call at a time. Destroying a stream stops it, waits
// for that thread to end and destroys both callbacks with whatever they own.

#include <cstddef>
#include <cstdint>
#include <iterator>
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

// The kinds and their texts are the rows of audio_error_kinds.inc.
enum class ErrorKind {
#define ZV_AUDIO_ERROR_KIND(kind, sentence) kind,
#include "platform/audio_error_kinds.inc"
};

namespace detail {
struct ErrorKindRow {
  std::string_view name;
  std::string_view sentence;
};
inline constexpr ErrorKindRow kErrorKindRows[] = {
#define ZV_AUDIO_ERROR_KIND(kind, sentence) {#kind, sentence},
#include "platform/audio_error_kinds.inc"
};
constexpr const ErrorKindRow& error_kind_row(ErrorKind kind) {
  const auto at = static_cast<std::size_t>(kind);
  return kErrorKindRows[at < std::size(kErrorKindRows) ? at : static_cast<std::size_t>(ErrorKind::Other)];
}
}  // namespace detail

// The kind's name as reports print it ("DeviceBusy").
constexpr std::string_view error_kind_name(ErrorKind kind) { return detail::error_kind_row(kind).name; }

// What an error without a message says.
constexpr std::string_view error_kind_sentence(ErrorKind kind) { return detail::error_kind_row(kind).sentence; }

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

// In the layer's order, the rows of audio_sample_formats.inc; the names are what
// listings and messages print.
enum class SampleFormat {
#define ZV_AUDIO_SAMPLE_FORMAT(format) format,
#include "platform/audio_sample_formats.inc"
};

constexpr std::string_view sample_format_name(SampleFormat format) {
  constexpr std::string_view kNames[] = {
#define ZV_AUDIO_SAMPLE_FORMAT(format) #format,
#include "platform/audio_sample_formats.inc"
  };
  const auto at = static_cast<std::size_t>(format);
  return at < std::size(kNames) ? kNames[at] : "F32";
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
