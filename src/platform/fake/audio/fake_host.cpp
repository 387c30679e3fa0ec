/*
 * Plays the audio layer in memory: devices are entries in a list, streams have no thread, and the
 * test drives their callbacks by pumping samples or reporting errors. The host, its device handles
 * and its streams share one State, whose lock guards the devices, the injected failures and the
 * event log, while each stream's callbacks are guarded by a call lock of its own. A stream must be
 * built through a device and started before it can be pumped, and it is then found by its device's
 * id. Many steps leave a line in the log, so a test can check their order.
 */
#include "platform/fake/audio/fake_host.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace zv::audio::fake {
namespace {

std::string direction_word(Direction direction) { return direction == Direction::Input ? "input" : "output"; }

// One built stream. Its call lock is what "joins" it: a drop waits for a
// callback that the test is running on another thread.
struct StreamCore {
  // Set with the direction before the stream enters the host's list and not changed afterwards, so
  // the pumps can read the direction without the call lock.
  std::string device_id;
  Direction direction = Direction::Output;
  std::mutex call_lock;
  // Written under the call lock by a drop, read under the host lock by the
  // stream lookups: the two locks do not order each other, so it is atomic.
  std::atomic<bool> alive{true};
  // Guarded by the call lock, like the callbacks below.
  bool started = false;
  InputCallback input;
  OutputCallback output;
  ErrorCallback error;
};

}  // namespace

// Held through shared pointers by the host, the devices and the streams, so a handle or stream
// that outlives the host can still log and resolve. Unless noted otherwise, the helpers here
// expect the caller to hold the lock, and they do not take it themselves.
struct FakeHost::State {
  struct Entry {
    FakeDeviceSpec spec;
    // A removed device keeps its entry and is only marked absent; adding the same id again appends
    // a new entry.
    bool present = true;
  };
  mutable std::mutex lock;
  std::vector<Entry> devices;
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
  // Index 0 is input, 1 is output.
  std::optional<AudioError> enumeration_error[2];
  std::map<std::string, AudioError> build_errors;
  std::map<std::string, AudioError> start_errors;
  std::vector<std::string> events;
  // In the order they were built; a drop takes its stream out.
  std::vector<std::shared_ptr<StreamCore>> streams;

  void log(std::string line) { events.push_back(std::move(line)); }

  // The pointer is good only while the lock is held: adding a device can move the entries. With a
  // duplicate id the first present entry wins.
  Entry* find(const std::string& id) {
    for (auto& entry : devices) {
      if (entry.spec.id == id && entry.present) return &entry;
    }
    return nullptr;
  }

  std::optional<std::string>& default_of(Direction direction) {
    return direction == Direction::Input ? default_input : default_output;
  }

  // Searches from the back, so when several streams of one device are live the newest is the one
  // that gets pumped.
  std::shared_ptr<StreamCore> live_stream(const std::string& id) {
    for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
      if ((*it)->device_id == id && (*it)->alive) return *it;
    }
    return nullptr;
  }
};

namespace {

using State = FakeHost::State;

class FakeStream : public Stream {
 public:
  FakeStream(std::shared_ptr<State> state, std::shared_ptr<StreamCore> core)
      : state_(std::move(state)), core_(std::move(core)) {}

  ~FakeStream() override {
    // The callbacks are moved into locals that outlive both locked blocks. What they own is thus
    // destroyed with no lock held and may itself use the host, for instance by releasing a device,
    // whose destructor takes the host lock.
    InputCallback input;
    OutputCallback output;
    ErrorCallback error;
    {
      std::scoped_lock call(core_->call_lock);
      core_->alive = false;
      input = std::move(core_->input);
      output = std::move(core_->output);
      error = std::move(core_->error);
    }
    {
      std::scoped_lock lock(state_->lock);
      state_->log("drop " + core_->device_id);
      // A pump on another thread may still hold its own pointer to the core; it then finds alive
      // false and calls nothing.
      std::erase(state_->streams, core_);
    }
    // The callbacks and what they own go here, after the drop is logged.
  }

  // An injected failure stays in force for each later start until it is cleared. The device's
  // presence is not checked, so a stream built before its device was removed can still start.
  zv::Expected<void, AudioError> start() override {
    std::scoped_lock lock(state_->lock);
    if (auto it = state_->start_errors.find(core_->device_id); it != state_->start_errors.end()) {
      state_->log("start failed " + core_->device_id);
      return zv::Unexpected<AudioError>(it->second);
    }
    state_->log("start " + core_->device_id);
    std::scoped_lock call(core_->call_lock);
    core_->started = true;
    return {};
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<StreamCore> core_;
};

class FakeDevice : public Device {
 public:
  // A device of an enumeration (id) or the handle of the current default (no id).
  FakeDevice(std::shared_ptr<State> state, Direction direction, std::optional<std::string> id)
      : state_(std::move(state)), direction_(direction), id_(std::move(id)) {}

  // Takes the host lock, which is not recursive, so a handle must not be destroyed by code that
  // already holds it.
  ~FakeDevice() override {
    std::scoped_lock lock(state_->lock);
    state_->log("release " + (id_ ? *id_ : "default " + direction_word(direction_)));
  }

  Direction direction() const override { return direction_; }

  zv::Expected<std::string, AudioError> name() const override {
    std::scoped_lock lock(state_->lock);
    auto entry = resolve();
    if (!entry) return zv::Unexpected<AudioError>(entry.error());
    state_->log("name " + (*entry)->spec.id);
    // A device without a name stands for one whose name cannot be read. The attempt is logged
    // before it fails.
    if (!(*entry)->spec.name) return audio_error(ErrorKind::BackendError, "Failed to retrieve device name");
    return *(*entry)->spec.name;
  }

  zv::Expected<StreamConfig, AudioError> default_config(Direction direction) const override {
    std::scoped_lock lock(state_->lock);
    auto entry = resolve();
    if (!entry) return zv::Unexpected<AudioError>(entry.error());
    // Logged before the direction is checked, so a refused question shows in the events too.
    state_->log("config " + (*entry)->spec.id);
    if (direction != direction_) {
      return audio_error(ErrorKind::UnsupportedConfig, "the device does not serve this direction");
    }
    return (*entry)->spec.config;
  }

  zv::Expected<std::unique_ptr<Stream>, AudioError> build_input_stream(const StreamRequest& request, InputCallback data,
                                                                       ErrorCallback error) override {
    auto core = std::make_shared<StreamCore>();
    core->input = std::move(data);
    return build(Direction::Input, request, std::move(core), std::move(error));
  }

  zv::Expected<std::unique_ptr<Stream>, AudioError> build_output_stream(const StreamRequest& request,
                                                                        OutputCallback data,
                                                                        ErrorCallback error) override {
    auto core = std::make_shared<StreamCore>();
    core->output = std::move(data);
    return build(Direction::Output, request, std::move(core), std::move(error));
  }

 private:
  // Runs on each call, under the caller's host lock. A default handle therefore follows a changed
  // default: built while "a" was the default, it names "b" once set_default has chosen "b".
  // Nothing is logged when the device is gone.
  zv::Expected<State::Entry*, AudioError> resolve() const {
    if (!id_) {
      auto& current = state_->default_of(direction_);
      State::Entry* entry = current ? state_->find(*current) : nullptr;
      if (!entry) return audio_error(ErrorKind::DeviceNotAvailable, "Default device not found");
      return entry;
    }
    State::Entry* entry = state_->find(*id_);
    if (!entry) return audio_error(ErrorKind::DeviceNotAvailable);
    return entry;
  }

  // On a failed return the core and the error callback are parameters still holding the callbacks;
  // they are destroyed after the local lock is released and before the caller gets its result, as
  // the Device interface demands.
  zv::Expected<std::unique_ptr<Stream>, AudioError> build(Direction direction, const StreamRequest& request,
                                                          std::shared_ptr<StreamCore> core, ErrorCallback error) {
    std::scoped_lock lock(state_->lock);
    auto entry = resolve();
    if (!entry) return zv::Unexpected<AudioError>(entry.error());
    const std::string& id = (*entry)->spec.id;
    if (direction != direction_) {
      state_->log("build failed " + id);
      return audio_error(ErrorKind::UnsupportedConfig, "the device does not serve this direction");
    }
    // Looked up by the resolved id, so a failure set for a device also hits a build through the
    // default handle.
    if (auto it = state_->build_errors.find(id); it != state_->build_errors.end()) {
      state_->log("build failed " + id);
      return zv::Unexpected<AudioError>(it->second);
    }
    // Gives lines such as "build output speakers 2ch @ 48000". The requested buffer size is not
    // logged.
    state_->log("build " + direction_word(direction) + " " + id + " " + std::to_string(request.channels) + "ch @ " +
                std::to_string(request.sample_rate));
    core->device_id = id;
    core->direction = direction;
    core->error = std::move(error);
    // The list gets its own reference before the core moves into the stream, so lookups by id find
    // the stream as soon as the host lock is free.
    state_->streams.push_back(core);
    return std::unique_ptr<Stream>(std::make_unique<FakeStream>(state_, std::move(core)));
  }

  std::shared_ptr<State> state_;
  Direction direction_;
  std::optional<std::string> id_;
};

}  // namespace

FakeDeviceSpec fake_device(std::string id, Direction direction, std::string name) {
  FakeDeviceSpec spec;
  spec.id = std::move(id);
  spec.direction = direction;
  spec.name = std::move(name);
  return spec;
}

FakeHost::FakeHost() : state_(std::make_shared<State>()) {}
FakeHost::~FakeHost() = default;

void FakeHost::add_device(FakeDeviceSpec spec) {
  std::scoped_lock lock(state_->lock);
  state_->devices.push_back({std::move(spec), true});
}

// Handles to the device fail from now on with DeviceNotAvailable, but its streams stay live until
// they are dropped. If it was the default, the default is not cleared: it just no longer resolves.
// An unknown id changes nothing.
void FakeHost::remove_device(const std::string& id) {
  std::scoped_lock lock(state_->lock);
  if (auto* entry = state_->find(id)) entry->present = false;
}

// The id is not checked here. One that matches no present device acts as no default until such a
// device is added.
void FakeHost::set_default(Direction direction, std::optional<std::string> id) {
  std::scoped_lock lock(state_->lock);
  state_->default_of(direction) = std::move(id);
}

void FakeHost::fail_enumeration(Direction direction, std::optional<AudioError> error) {
  std::scoped_lock lock(state_->lock);
  state_->enumeration_error[direction == Direction::Input ? 0 : 1] = std::move(error);
}

// Keyed by id whether or not the device exists yet. A second error replaces the first, and an
// empty one lifts the failure.
void FakeHost::fail_build(const std::string& id, std::optional<AudioError> error) {
  std::scoped_lock lock(state_->lock);
  if (error) {
    state_->build_errors.insert_or_assign(id, *error);
  } else {
    state_->build_errors.erase(id);
  }
}

void FakeHost::fail_start(const std::string& id, std::optional<AudioError> error) {
  std::scoped_lock lock(state_->lock);
  if (error) {
    state_->start_errors.insert_or_assign(id, *error);
  } else {
    state_->start_errors.erase(id);
  }
}

std::vector<std::string> FakeHost::events() const {
  std::scoped_lock lock(state_->lock);
  return state_->events;
}

void FakeHost::clear_events() {
  std::scoped_lock lock(state_->lock);
  state_->events.clear();
}

// Checks alive as well as membership, because a drop clears the flag before it takes the host lock
// to leave the list.
int FakeHost::live_streams(const std::string& id) const {
  std::scoped_lock lock(state_->lock);
  return static_cast<int>(std::count_if(state_->streams.begin(), state_->streams.end(),
                                        [&](const auto& core) { return core->device_id == id && core->alive; }));
}

bool FakeHost::started(const std::string& id) const {
  std::shared_ptr<StreamCore> core;
  {
    std::scoped_lock lock(state_->lock);
    core = state_->live_stream(id);
  }
  if (!core) return false;
  std::scoped_lock call(core->call_lock);
  return core->alive && core->started;
}

// False means that no callback ran: the newest live stream of the device is not a capture stream,
// or has not been started. The host lock is released before the callback runs, so the callback can
// use the host.
bool FakeHost::pump_capture(const std::string& id, std::span<const float> samples) {
  std::shared_ptr<StreamCore> core;
  {
    std::scoped_lock lock(state_->lock);
    core = state_->live_stream(id);
  }
  if (!core || core->direction != Direction::Input) return false;
  std::scoped_lock call(core->call_lock);
  // Checked again under the call lock, since the stream may have been dropped between the lookup
  // and this point.
  if (!core->alive || !core->started || !core->input) return false;
  core->input(samples);
  return true;
}

// The count is of single floats, not frames: 480 frames of stereo need 960. No value means that
// the callback did not run, while a count of 0 runs it and gives an empty vector.
std::optional<std::vector<float>> FakeHost::pump_render(const std::string& id, std::size_t samples) {
  std::shared_ptr<StreamCore> core;
  {
    std::scoped_lock lock(state_->lock);
    core = state_->live_stream(id);
  }
  if (!core || core->direction != Direction::Output) return std::nullopt;
  std::scoped_lock call(core->call_lock);
  if (!core->alive || !core->started || !core->output) return std::nullopt;
  // Filled with a marker beforehand, so a test can tell which samples the callback left untouched.
  std::vector<float> buffer(samples, kUnwrittenSample);
  core->output(std::span<float>(buffer));
  return buffer;
}

bool FakeHost::report_error(const std::string& id, AudioError error) {
  std::shared_ptr<StreamCore> core;
  {
    std::scoped_lock lock(state_->lock);
    core = state_->live_stream(id);
  }
  if (!core) return false;
  std::scoped_lock call(core->call_lock);
  // Unlike the pumps, this does not ask whether the stream was started: an error can arrive before
  // the start.
  if (!core->alive || !core->error) return false;
  core->error(std::move(error));
  return true;
}

zv::Expected<DeviceList, AudioError> FakeHost::devices(Direction direction) {
  std::scoped_lock lock(state_->lock);
  state_->log("enumerate " + direction_word(direction));
  // The attempt is logged even when it fails, and the error stays until fail_enumeration clears
  // it.
  if (auto& error = state_->enumeration_error[direction == Direction::Input ? 0 : 1]) {
    return zv::Unexpected<AudioError>(*error);
  }
  DeviceList list;
  for (const auto& entry : state_->devices) {
    if (entry.present && entry.spec.direction == direction) {
      list.push_back(std::make_unique<FakeDevice>(state_, direction, entry.spec.id));
    }
  }
  return list;
}

std::unique_ptr<Device> FakeHost::default_device(Direction direction) {
  std::scoped_lock lock(state_->lock);
  state_->log("default " + direction_word(direction));
  auto& current = state_->default_of(direction);
  // Null covers both no default and a default whose device is absent. The handle made below
  // carries no id, so it looks the default up anew on each use.
  if (!current || !state_->find(*current)) return nullptr;
  return std::make_unique<FakeDevice>(state_, direction, std::nullopt);
}

}  // namespace zv::audio::fake
