/*
 * Reads a device's default stream configuration and accepts it only in the one sample format and
 * rate the routing works with, handing back the settings for building its stream. The first check
 * that fails decides the error.
 */
#include "routeprobe/config_check.h"

namespace zv::routeprobe {

ProbeResult<StreamSettings> check_default_config(const audio::Device& device, bool input_side) {
  auto config = audio::default_stream_config(device, input_side ? audio::Direction::Input : audio::Direction::Output);
  if (!config) return probe_error(config.error());
  if (config->sample_format != audio::SampleFormat::F32) {
    auto name = audio::device_name(device);
    if (!name) return probe_error(name.error());
    // Format comes before rate, so a device wrong in both reports only its format.
    return text_error(*name + " default format is " + std::string(audio::sample_format_name(config->sample_format)) +
                      ", only F32 is supported in this PoC");
  }
  if (config->sample_rate != kRequiredSampleRate) {
    auto name = audio::device_name(device);
    if (!name) return probe_error(name.error());
    return text_error(*name + " default sample rate is " + std::to_string(config->sample_rate) +
                      " Hz, this PoC expects " + std::to_string(kRequiredSampleRate) + " Hz");
  }
  // The rate equals the constant by now; only the channel count varies between devices.
  return StreamSettings{config->channels, kRequiredSampleRate};
}

}  // namespace zv::routeprobe
