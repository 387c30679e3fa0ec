#pragma once
// What the tests of every audio host adapter share against a real sound server:
// listing the devices' names, finding one by its name, waiting for a state, and seeing a
// callback go.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <span>
#include <thread>
#include <vector>

#include "platform/audio.h"

namespace zv::audio {

inline std::unique_ptr<Device> by_name(Host& host, Direction direction, const std::string& name) {
  auto devices = host.devices(direction);
  if (!devices) return nullptr;
  for (auto& d : *devices) {
    if (device_name(*d).value_or("") == name) return std::move(d);
  }
  return nullptr;
}

// The names of the host's devices of one direction, in the host's order.
inline std::vector<std::string> device_names(Host& host, Direction direction) {
  std::vector<std::string> out;
  auto devices = host.devices(direction);
  EXPECT_TRUE(devices) << (devices ? "" : devices.error().text());
  if (!devices) return out;
  for (auto& d : *devices) out.push_back(device_name(*d).value_or("(unreadable)"));
  return out;
}

// A render stream on `sink` that plays silence and counts its calls, not yet started.
inline zv::Expected<std::unique_ptr<Stream>, AudioError> silent_render_stream(Device& sink, StreamRequest request,
                                                                              std::atomic<int>& calls) {
  return sink.build_output_stream(
      request,
      [&calls](std::span<float> out) {
        std::fill(out.begin(), out.end(), 0.0f);
        ++calls;
      },
      nullptr);
}

// Whether `done` holds within `limit`, asked every 10 ms.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Sets a flag when destroyed.
struct Witness {
  std::shared_ptr<std::atomic<bool>> gone;
  explicit Witness(std::shared_ptr<std::atomic<bool>> g) : gone(std::move(g)) {}
  Witness(Witness&& other) noexcept : gone(std::move(other.gone)) {}
  ~Witness() {
    if (gone) *gone = true;
  }
};

}  // namespace zv::audio
