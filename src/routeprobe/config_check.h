#pragma once
// A device is routed only when its default configuration is F32 at 48 kHz;
// its stream is then built with that configuration's channel count.

#include <cstdint>

#include "platform/audio.h"
#include "routeprobe/probe_error.h"

namespace zv::routeprobe {

inline constexpr std::uint32_t kRequiredSampleRate = 48000;

struct StreamSettings {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  // The buffer size is always the device's default.
  friend bool operator==(const StreamSettings&, const StreamSettings&) = default;
};

ProbeResult<StreamSettings> check_default_config(const audio::Device& device, bool input_side);

}  // namespace zv::routeprobe
