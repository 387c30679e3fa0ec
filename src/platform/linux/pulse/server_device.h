#pragma once
// What the PulseAudio and the PipeWire devices share: a device of one direction whose
// target (an endpoint, a node) is kept as the server said it when it was enumerated,
// and looked up again at every use for a default handle (no target); a use of the
// other direction is refused before the server is asked anything.

#include <optional>
#include <string>
#include <utility>

#include "platform/audio.h"

namespace zv::audio::pulse {

template <class Target>
class ServerDevice : public Device {
 public:
  Direction direction() const override { return direction_; }

  zv::Expected<std::string, AudioError> name() const override {
    auto target = resolve();
    if (!target) return zv::Unexpected<AudioError>(target.error());
    if (!target->description) return audio_error(ErrorKind::BackendError, "Failed to retrieve device name");
    return *target->description;
  }

 protected:
  ServerDevice(std::string client_name, Direction direction, std::optional<Target> target)
      : client_name_(std::move(client_name)), direction_(direction), target_(std::move(target)) {}

  // The server's default of this direction now; none when it names none.
  virtual zv::Expected<std::optional<Target>, AudioError> current_default() const = 0;

  // The target, for a use of `wanted`.
  zv::Expected<Target, AudioError> resolve_for(Direction wanted) const {
    if (wanted != direction_) {
      return audio_error(ErrorKind::UnsupportedConfig, "The device does not serve this direction");
    }
    return resolve();
  }

  zv::Expected<Target, AudioError> resolve() const {
    if (target_) return *target_;
    auto current = current_default();
    if (!current) return zv::Unexpected<AudioError>(current.error());
    if (!*current) return audio_error(ErrorKind::DeviceNotAvailable, "Default device not found");
    return std::move(**current);
  }

  const std::string client_name_;

 private:
  Direction direction_;
  std::optional<Target> target_;
};

}  // namespace zv::audio::pulse
