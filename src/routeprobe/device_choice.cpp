/*
 * Picks the capture and render devices by walking the host's device list and matching names
 * without regard to case. A text given by the user is binding: if nothing matches, the search ends
 * in an error and no default is tried. Without a text, preferred names come first and the host's
 * default last. The chosen device's ownership moves to the caller, and the rest are released.
 */
#include "routeprobe/device_choice.h"

#include <utility>
#include <vector>

#include "base/unicode.h"

namespace zv::routeprobe {

ProbeResult<DevicePtr> find_device_by_name(audio::Host& host, const std::string& text, bool is_input) {
  const std::string wanted = zv::to_lowercase(text);
  auto devices = host.devices(is_input ? audio::Direction::Input : audio::Direction::Output);
  if (!devices) return probe_error(devices.error());
  for (auto& device : *devices) {
    auto name = audio::device_name(*device);
    // A device whose name cannot be read is skipped, not treated as a failure of the search.
    if (name && zv::to_lowercase(*name).find(wanted) != std::string::npos) return std::move(device);
    // Lets go of a rejected device before the next one is queried.
    device.reset();
  }
  return text_error(std::string("no ") + (is_input ? "input" : "output") + " device matching " + zv::quoted_form(text));
}

ProbeResult<DevicePtr> choose_capture_device(audio::Host& host, const std::optional<std::string>& capture_text) {
  if (capture_text) return find_device_by_name(host, *capture_text, true);
  auto devices = host.devices(audio::Direction::Input);
  if (!devices) return probe_error(devices.error());
  for (auto& device : *devices) {
    auto name = audio::device_name(*device);
    if (name && zv::contains_ignoring_case(*name, "cable output")) return std::move(device);
    device.reset();
  }
  // Drops the emptied list before the host is asked for its default.
  devices->clear();
  if (auto fallback = host.default_device(audio::Direction::Input)) return fallback;
  return text_error("no input device found");
}

ProbeResult<DevicePtr> choose_render_device(audio::Host& host, const std::optional<std::string>& render_text) {
  if (render_text) return find_device_by_name(host, *render_text, false);
  auto devices = host.devices(audio::Direction::Output);
  if (!devices) return probe_error(devices.error());
  struct Candidate {
    DevicePtr device;
    std::string name;
  };
  // Candidates stay open, in host order, because the preferred name may come after other usable
  // outputs.
  std::vector<Candidate> candidates;
  for (auto& device : *devices) {
    auto name = audio::device_name(*device);
    if (!name || zv::contains_ignoring_case(*name, "cable") || zv::contains_ignoring_case(*name, "vb-audio")) {
      device.reset();
      continue;
    }
    candidates.push_back({std::move(device), std::move(*name)});
  }
  for (auto& candidate : candidates) {
    if (zv::contains_ignoring_case(candidate.name, "hyperx")) return std::move(candidate.device);
  }
  // With no preferred name present, the first output that passed the filter wins.
  if (!candidates.empty()) return std::move(candidates.front().device);
  if (auto fallback = host.default_device(audio::Direction::Output)) return fallback;
  return text_error("no output device found");
}

}  // namespace zv::routeprobe
