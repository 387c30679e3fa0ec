/*
 * Prints the default input and output, then the devices of each direction with their default
 * configurations. Each line goes through print, and the first failed write ends the listing with
 * that error. Trouble with a single device does not: it is left out or shown without a
 * configuration.
 */
#include "routeprobe/device_list.h"

#include "base/unicode.h"
#include "routeprobe/output.h"

namespace zv::routeprobe {
namespace {

// A missing default device and one whose name cannot be read give the same text, the form for an
// absent value.
std::string default_line(audio::Host& host, audio::Direction direction) {
  std::optional<std::string> name;
  if (auto device = host.default_device(direction)) {
    auto read = audio::device_name(*device);
    if (read) name = std::move(*read);
  }
  return zv::optional_quoted_form(name ? std::optional<std::string_view>(*name) : std::nullopt);
}

// Only a failure to enumerate the devices or to write is returned; a device without a readable
// name gets no line.
ProbeResult<void> print_devices(audio::Host& host, audio::Direction direction, Console& console) {
  auto devices = host.devices(direction);
  if (!devices) return probe_error(devices.error());
  for (auto& device : *devices) {
    auto name = audio::device_name(*device);
    if (name) {
      // The configuration result is passed on unopened, so an error becomes text within the line.
      const std::string config = config_text(audio::default_stream_config(*device, direction));
      if (auto printed = print(console, "  " + *name + "  [" + config + "]\n"); !printed) return printed;
    }
    // Releases each device before the next is examined, so the listing does not hold them all to
    // the end.
    device.reset();
  }
  return {};
}

}  // namespace

std::string config_text(const zv::Expected<audio::StreamConfig, audio::AudioError>& config) {
  if (!config) return "no default config";
  return std::to_string(config->channels) + " ch @ " + std::to_string(config->sample_rate) + " Hz " +
         std::string(audio::sample_format_name(config->sample_format));
}

ProbeResult<void> print_device_list(audio::Host& host, Console& console) {
  if (auto p = print(console, "default input:  " + default_line(host, audio::Direction::Input) + "\n"); !p) return p;
  if (auto p = print(console, "default output: " + default_line(host, audio::Direction::Output) + "\n"); !p) return p;
  if (auto p = print(console, "\ninputs:\n"); !p) return p;
  if (auto p = print_devices(host, audio::Direction::Input, console); !p) return p;
  if (auto p = print(console, "\noutputs:\n"); !p) return p;
  return print_devices(host, audio::Direction::Output, console);
}

}  // namespace zv::routeprobe
