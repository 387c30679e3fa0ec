/*
 * Offers the sound server's sinks and sources as devices and opens streams on them. The host lists
 * endpoints over a short-lived connection and wraps them in devices; a device resolves its
 * endpoint again at each use and passes the endpoint's name to the stream builders. The host and
 * its devices share one pairing object, which is how a render stream can find the capture stream.
 */
#include "platform/linux/pulse/pulse_host.h"

#include "platform/linux/pulse/pulse_connection.h"
#include "platform/linux/pulse/pulse_error.h"
#include "platform/linux/pulse/pulse_stream.h"
#include "platform/linux/pulse/server_device.h"

namespace zv::audio::pulse {
namespace {

// Drops byte order and packing: S24LE and S24_32BE both become I24, so the result does not tell
// how the server lays out its samples. Formats without a counterpart, such as A-law, are an error.
zv::Expected<SampleFormat, AudioError> sample_format_of(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8:
      return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return SampleFormat::I16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::I24;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return SampleFormat::F32;
    default:
      break;
  }
  // The library gives no name for a value outside its own range, so the null is replaced before it
  // joins the message.
  const char* name = pa_sample_format_to_string(format);
  return audio_error(ErrorKind::UnsupportedConfig,
                     std::string("Unsupported sample format: ") + (name ? name : "invalid"));
}

// An absent endpoint marks the default device, as default_device() builds it; devices() hands over
// the one it found.
class PulseDevice final : public ServerDevice<Endpoint> {
 public:
  PulseDevice(std::string client_name, Direction direction, std::optional<Endpoint> endpoint,
              std::shared_ptr<StreamPairing> pairing)
      : ServerDevice(std::move(client_name), direction, std::move(endpoint)), pairing_(std::move(pairing)) {}

  zv::Expected<StreamConfig, AudioError> default_config(Direction direction) const override {
    auto endpoint = resolve_for(direction);
    if (!endpoint) return zv::Unexpected<AudioError>(endpoint.error());
    auto format = sample_format_of(endpoint->spec.format);
    if (!format) return zv::Unexpected<AudioError>(format.error());
    // The server takes any buffer size; it reports no range.
    return StreamConfig{endpoint->spec.channels, endpoint->spec.rate, std::nullopt, *format};
  }

  zv::Expected<std::unique_ptr<Stream>, AudioError> build_input_stream(const StreamRequest& request, InputCallback data,
                                                                       ErrorCallback error) override {
    auto endpoint = resolve_for(Direction::Input);
    if (!endpoint) return zv::Unexpected<AudioError>(endpoint.error());
    // Only the name goes on to the stream, not the endpoint's sample format; the format wanted is
    // in the request.
    return build_pulse_input_stream(client_name_, endpoint->pa_name, request, std::move(data), std::move(error),
                                    pairing_);
  }

  zv::Expected<std::unique_ptr<Stream>, AudioError> build_output_stream(const StreamRequest& request,
                                                                        OutputCallback data,
                                                                        ErrorCallback error) override {
    auto endpoint = resolve_for(Direction::Output);
    if (!endpoint) return zv::Unexpected<AudioError>(endpoint.error());
    return build_pulse_output_stream(client_name_, endpoint->pa_name, request, std::move(data), std::move(error), {},
                                     pairing_);
  }

 private:
  // Opens a connection for this one lookup and closes it on return; the endpoint is a copy and
  // outlives it.
  zv::Expected<std::optional<Endpoint>, AudioError> current_default() const override {
    auto connection = PulseConnection::open(client_name_);
    if (!connection) return zv::Unexpected<AudioError>(connection.error());
    return default_endpoint(**connection, direction());
  }

  // Shared ownership keeps the pairing alive for devices that outlast their host.
  std::shared_ptr<StreamPairing> pairing_;
};

class PulseHost : public Host {
 public:
  explicit PulseHost(std::string client_name) : client_name_(std::move(client_name)) {}

  zv::Expected<DeviceList, AudioError> devices(Direction direction) override {
    auto connection = PulseConnection::open(client_name_);
    if (!connection) return zv::Unexpected<AudioError>(connection.error());
    auto endpoints = (*connection)->endpoints(direction);
    if (!endpoints) return zv::Unexpected<AudioError>(endpoints.error());
    DeviceList list;
    for (auto& endpoint : *endpoints) {
      // A monitor replays an output; it is no input device of its own.
      if (endpoint.monitor) continue;
      list.push_back(std::make_unique<PulseDevice>(client_name_, direction, std::move(endpoint), pairing_));
    }
    return list;
  }

  // Null stands for both an unreachable server and a missing default, so the caller cannot tell
  // them apart.
  std::unique_ptr<Device> default_device(Direction direction) override {
    auto connection = PulseConnection::open(client_name_);
    if (!connection) return nullptr;
    auto current = default_endpoint(**connection, direction);
    if (!current || !*current) return nullptr;
    // The endpoint just found serves only as proof that a default exists. It is not stored, which
    // leaves the device free to follow a later change of default.
    return std::make_unique<PulseDevice>(client_name_, direction, std::nullopt, pairing_);
  }

 private:
  std::string client_name_;
  // A render stream follows the capture stream open on this host (pulse_stream.h).
  std::shared_ptr<StreamPairing> pairing_ = new_stream_pairing();
};

}  // namespace

std::unique_ptr<Host> new_pulse_host(std::string client_name) {
  return std::make_unique<PulseHost>(std::move(client_name));
}

}  // namespace zv::audio::pulse
