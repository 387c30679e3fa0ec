/*
 * Finds audio devices by name, reads the configuration they stream at and gathers the names to
 * choose from. Nothing is cached: lookups and listings enumerate through the host on each call. A
 * failed enumeration is an error, while a single device with an unreadable name is merely skipped.
 */
#include "audio_engine/engine_devices.h"

#include "base/unicode.h"

namespace zv {

bool is_playback_side_of(std::string_view capture, std::string_view render) {
  constexpr std::string_view kOutput = "output";
  const std::string captured = to_lowercase(capture);
  const std::string played = to_lowercase(render);
  // Each "output" is replaced on its own, one per turn. "output 1 output" therefore pairs with
  // "input 1 output" and "output 1 input", but not with "input 1 input".
  for (std::size_t at = captured.find(kOutput); at != std::string::npos; at = captured.find(kOutput, at + 1)) {
    // A fresh copy each turn keeps the search positions valid, as the replacement is one letter
    // shorter.
    std::string paired = captured;
    paired.replace(at, kOutput.size(), "input");
    if (paired == played) return true;
  }
  return false;
}

Expected<std::unique_ptr<audio::Device>, audio::AudioError> find_device_by_name(audio::Host& host,
                                                                                audio::Direction direction,
                                                                                std::string_view name) {
  auto devices = host.devices(direction);
  if (!devices) return unexpected(devices.error());
  for (auto& device : *devices) {
    auto device_name = audio::device_name(*device);
    if (device_name && *device_name == name) return std::move(device);
  }
  // Not finding the name is a success with a null pointer, so a caller has to test the pointer as
  // well as the result.
  return std::unique_ptr<audio::Device>();
}

Expected<EngineStreamConfig, std::string> engine_stream_config(const audio::Device& device,
                                                               audio::Direction direction) {
  auto config = audio::default_stream_config(device, direction);
  if (!config) return unexpected(config.error().text());
  if (config->sample_format != audio::SampleFormat::F32) {
    return unexpected("设备默认格式不是 F32：" + std::string(audio::sample_format_name(config->sample_format)));
  }
  return EngineStreamConfig{config->channels, config->sample_rate};
}

namespace {

Expected<std::vector<std::string>, std::string> readable_names(audio::Host& host, audio::Direction direction) {
  auto devices = host.devices(direction);
  if (!devices) return unexpected(devices.error().text());
  std::vector<std::string> names;
  for (const auto& device : *devices) {
    // The list can be shorter than the enumeration, and devices that share a name appear once
    // each.
    if (auto name = audio::device_name(*device)) names.push_back(std::move(*name));
  }
  return names;
}

// No default device and a default without a readable name both give an empty result, so neither
// makes list_device_names fail.
std::optional<std::string> default_name(audio::Host& host, audio::Direction direction) {
  auto device = host.default_device(direction);
  if (!device) return std::nullopt;
  auto name = audio::device_name(*device);
  if (!name) return std::nullopt;
  return std::move(*name);
}

}  // namespace

Expected<DeviceNames, std::string> list_device_names(audio::Host& host) {
  auto inputs = readable_names(host, audio::Direction::Input);
  if (!inputs) return unexpected(inputs.error());
  auto outputs = readable_names(host, audio::Direction::Output);
  if (!outputs) return unexpected(outputs.error());
  return DeviceNames{std::move(*inputs), std::move(*outputs), default_name(host, audio::Direction::Input),
                     default_name(host, audio::Direction::Output)};
}

}  // namespace zv
