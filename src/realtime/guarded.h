#pragma once
// A value behind a mutex that remembers when a holder failed while holding it. Later
// holders are then refused, so each caller can fall back to its defaults instead of
// reading a half-changed value.

#include <exception>
#include <mutex>
#include <utility>

namespace zv {

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(value) under the lock and answers true; answers false without running it when
  // the lock is poisoned. An exception out of fn poisons the lock and goes on.
  template <class Fn>
  bool with_lock(Fn&& fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (poisoned_) return false;
    PoisonOnUnwind mark{poisoned_, std::uncaught_exceptions()};
    std::forward<Fn>(fn)(value_);
    return true;
  }

  bool poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  struct PoisonOnUnwind {
    bool& poisoned;
    int exceptions_before;
    ~PoisonOnUnwind() {
      if (std::uncaught_exceptions() > exceptions_before) poisoned = true;
    }
  };

  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace zv
