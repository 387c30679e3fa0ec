#pragma once
// How the engine finds, names and configures audio devices.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "platform/audio.h"

namespace zv {

// The first active device of `direction`, in enumeration order, whose name is
// `name` byte for byte; devices whose name cannot be read are passed over.
// Null when there is none; the audio layer's error when enumeration fails.
Expected<std::unique_ptr<audio::Device>, audio::AudioError> find_device_by_name(audio::Host& host,
                                                                                audio::Direction direction,
                                                                                std::string_view name);

// Whether `render` is the playback side of the virtual cable whose capture side
// is `capture`: the capture side's name with "Input" in place of an "Output",
// in any letter case ("CABLE Input (VB-Audio Virtual Cable)" for "CABLE Output (VB-Audio
// Virtual Cable)"). Played there, the engine's sound would come straight back
// into its own capture.
bool is_playback_side_of(std::string_view capture, std::string_view render);

// The device's default channel count and rate, which the engine streams at with
// 32-bit floats and the default buffer size.
struct EngineStreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;

  audio::StreamRequest request() const { return {channels, sample_rate, std::nullopt}; }
  friend bool operator==(const EngineStreamConfig&, const EngineStreamConfig&) = default;
};

// The device's default configuration of `direction`, or the audio layer's text,
// or "设备默认格式不是 F32：" and the format's name when it is not 32-bit float.
Expected<EngineStreamConfig, std::string> engine_stream_config(const audio::Device& device, audio::Direction direction);

struct DeviceNames {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;

  friend bool operator==(const DeviceNames&, const DeviceNames&) = default;
};

// Every readable device name of both directions and the default devices' names;
// the audio layer's error text when an enumeration fails.
Expected<DeviceNames, std::string> list_device_names(audio::Host& host);

}  // namespace zv
