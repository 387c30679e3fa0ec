#include "platform/qt/shell/exit_deadline.h"

#include <errno.h>
#include <semaphore.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zv::qt {
namespace {

// Never destroyed: the deadline's thread may still wait on them while exit() runs.
struct Deadline {
  sem_t armed;
  std::atomic<bool> installed{false};
  std::atomic<bool> was_armed{false};
  std::atomic<int> code{0};
};

Deadline& deadline() {
  static Deadline* const state = [] {
    auto* made = new Deadline;
    ::sem_init(&made->armed, 0, 0);
    return made;
  }();
  return *state;
}

void arm(int code) {
  Deadline& d = deadline();
  if (d.was_armed.exchange(true)) return;
  d.code.store(code);
  ::sem_post(&d.armed);
}

}  // namespace

void install_exit_deadline(std::chrono::milliseconds limit, std::function<void(int code)> last_resort) {
  Deadline& d = deadline();
  if (d.installed.exchange(true)) return;
  std::thread([&d, limit, last_resort = std::move(last_resort)] {
    while (::sem_wait(&d.armed) != 0 && errno == EINTR) {
    }
    std::this_thread::sleep_for(limit);
    if (last_resort) last_resort(d.code.load());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(d.code.load());
  }).detach();
}

void arm_exit_deadline(int code) { arm(code); }

// Only lock-free atomics and sem_post here, which signal handlers may use.
void arm_exit_deadline_from_signal() { arm(0); }

}  // namespace zv::qt
