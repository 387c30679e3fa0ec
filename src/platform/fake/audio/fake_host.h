#pragma once
// A deterministic audio host for tests. Devices are described by the test;
// nothing runs by itself: the test pumps captured samples into a started
// input stream and pulls rendered samples out of a started output stream, on
// its own thread. Failures can be injected at every step, and an event log
// records what the code under test asked for, in order.
//
// Event lines (the device's id names it, never its name, which may be unreadable):
//   "enumerate input|output", "default input|output", "name ID", "config ID",
//   "build input|output ID 2ch @ 48000", "build failed ID", "start ID",
//   "start failed ID", "drop ID", "release ID" (a device handle destroyed).

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace zv::audio::fake {

struct FakeDeviceSpec {
  std::string id;
  Direction direction = Direction::Output;
  std::optional<std::string> name;  // absent: reading the name fails
  // The default configuration of the device's own direction, or its failure.
  zv::Expected<StreamConfig, AudioError> config = StreamConfig{2, 48000, BufferSizeRange{64, 4096}, SampleFormat::F32};
};

// An F32 stereo device at 48 kHz, the usual case.
FakeDeviceSpec fake_device(std::string id, Direction direction, std::string name);

class FakeHost : public Host {
 public:
  FakeHost();
  ~FakeHost() override;

  // The system's device list; the order of adding is the enumeration order.
  void add_device(FakeDeviceSpec spec);
  // Unplugs a device: its handles stop resolving; its streams stay until dropped.
  void remove_device(const std::string& id);
  void set_default(Direction direction, std::optional<std::string> id);
  void fail_enumeration(Direction direction, std::optional<AudioError> error);
  void fail_build(const std::string& id, std::optional<AudioError> error);
  void fail_start(const std::string& id, std::optional<AudioError> error);

  std::vector<std::string> events() const;
  void clear_events();

  // Live (built, not yet dropped) streams on a device.
  int live_streams(const std::string& id) const;
  bool started(const std::string& id) const;

  // Runs the data callback of the started input stream on the device once with
  // these samples; false when there is no such stream.
  bool pump_capture(const std::string& id, std::span<const float> samples);
  // Runs the data callback of the started output stream on the device once
  // with a buffer of that many samples, prefilled with a marker value, and
  // returns it; empty when there is no such stream.
  std::optional<std::vector<float>> pump_render(const std::string& id, std::size_t samples);
  // Runs the error callback of the device's live stream; false when none.
  bool report_error(const std::string& id, AudioError error);

  zv::Expected<DeviceList, AudioError> devices(Direction direction) override;
  std::unique_ptr<Device> default_device(Direction direction) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// What an output buffer holds before the callback writes it: shows unwritten samples.
inline constexpr float kUnwrittenSample = -12345.0f;

}  // namespace zv::audio::fake
