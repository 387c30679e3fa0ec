#pragma once
// The playback device that was the default before the switch to the virtual cable.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "audio_route/route_reply.h"
#include "audio_route/saved_device_file.h"
#include "base/expected.h"

namespace zv {

inline constexpr std::string_view kRouteStatePoisoned = "音频路由状态被污染";

// Managed state: one lock around an optional SavedDevice, saved so that stop and
// exit return to it (only the id is ever passed back). The lock is marked
// poisoned for good when an exception leaves an operation that holds it, because
// the saved device may then no longer match what the system's default is.
// With a file, the saved device is kept there too while the cable is the default.
class AudioRouteState {
 public:
  AudioRouteState() = default;
  explicit AudioRouteState(std::optional<SavedDeviceFile> file) : file_(std::move(file)) {}

  class Lock {
   public:
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&&) = delete;
    Lock(const Lock&) = delete;
    ~Lock();

    std::optional<SavedDevice>& saved() { return state_->saved_; }

   private:
    friend class AudioRouteState;
    explicit Lock(AudioRouteState& state);

    AudioRouteState* state_;
    std::unique_lock<std::mutex> guard_;
    int exceptions_at_entry_;
  };

  // The route lock, or kRouteStatePoisoned.
  Expected<Lock, std::string> lock();

  bool poisoned() const { return poisoned_.load(); }

  // Null when the saved device lives in memory only.
  const SavedDeviceFile* file() const { return file_ ? &*file_ : nullptr; }

 private:
  const std::optional<SavedDeviceFile> file_;
  std::mutex mutex_;
  std::optional<SavedDevice> saved_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace zv
