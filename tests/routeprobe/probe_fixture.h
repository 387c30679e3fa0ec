#pragma once
// Small FakeHost set-ups shared by the routeprobe tests.

#include <string>
#include <vector>

#include "platform/fake/audio/fake_host.h"

namespace zv::routeprobe::testing {

using audio::Direction;
using audio::fake::fake_device;
using audio::fake::FakeDeviceSpec;
using audio::fake::FakeHost;

inline FakeDeviceSpec unreadable(std::string id, Direction direction) {
  FakeDeviceSpec spec = fake_device(std::move(id), direction, "");
  spec.name.reset();
  return spec;
}

inline FakeDeviceSpec with_config(FakeDeviceSpec spec, std::uint16_t channels, std::uint32_t rate,
                                  audio::SampleFormat format) {
  spec.config = audio::StreamConfig{channels, rate, std::nullopt, format};
  return spec;
}

// The events that start with `prefix`, in order.
inline std::vector<std::string> events_with(const FakeHost& host, const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& e : host.events()) {
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  }
  return out;
}

// Events without the name and configuration queries: what was built, started, dropped, released.
inline std::vector<std::string> lifecycle_events(const FakeHost& host) {
  std::vector<std::string> out;
  for (auto& e : host.events()) {
    if (e.rfind("name ", 0) == 0 || e.rfind("config ", 0) == 0 || e.rfind("enumerate ", 0) == 0 ||
        e.rfind("default ", 0) == 0)
      continue;
    out.push_back(e);
  }
  return out;
}

}  // namespace zv::routeprobe::testing
