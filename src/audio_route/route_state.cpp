/*
 * Hands out the route mutex as a movable Lock whose destructor poisons the state when a new
 * exception is unwinding.
 */
#include "audio_route/route_state.h"

#include <exception>

namespace zv {

AudioRouteState::Lock::Lock(AudioRouteState& state)
    : state_(&state), guard_(state.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

AudioRouteState::Lock::Lock(Lock&& other) noexcept
    : state_(other.state_), guard_(std::move(other.guard_)), exceptions_at_entry_(other.exceptions_at_entry_) {
  other.state_ = nullptr;
}

AudioRouteState::Lock::~Lock() {
  // Comparing with the count at entry lets a Lock taken during an earlier unwinding end without
  // poisoning.
  if (state_ != nullptr && guard_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    // Runs before guard_ is destroyed and unlocks, so the next lock() sees the flag.
    state_->poisoned_.store(true);
  }
}

Expected<AudioRouteState::Lock, std::string> AudioRouteState::lock() {
  Lock held(*this);
  if (poisoned_.load()) return unexpected(std::string(kRouteStatePoisoned));
  return held;
}

}  // namespace zv
