#pragma once
// What the tests of every audio host adapter share against a real sound server:
// finding a device by its name, waiting for a state, and seeing a callback go.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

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
