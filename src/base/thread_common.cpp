/*
 * Moves and destroys threads alike on both systems: the source gives up its handle, and a target
 * still joinable is joined before being overwritten.
 */
#include <utility>

#include "base/thread.h"

namespace zv {

Thread::Thread(Thread&& other) noexcept
    : native_(std::exchange(other.native_, 0)), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable_) join();
    native_ = std::exchange(other.native_, 0);
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable_) join();
}

}  // namespace zv
