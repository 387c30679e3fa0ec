#include <limits.h>
#include <pthread.h>

#include <exception>
#include <memory>
#include <string>

#include "base/thread.h"
#include "base/utf.h"

namespace zv {

namespace {

// Linux allows 16 bytes with the terminator.
constexpr std::size_t kMaxNameBytes = 15;

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

struct Start {
  std::string name;
  MoveFunction<void()> body;
};

extern "C" void* thread_entry(void* arg) noexcept {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // Naming from inside the thread means the name is in place before any of the
  // body's own work is visible.
  if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.c_str());
  MoveFunction<void()> body = std::move(start->body);
  start.reset();
  // A body that throws has no one to report to: the program ends, as it would
  // for a std::thread.
  try {
    body();
  } catch (...) {
    std::terminate();
  }
  return nullptr;
}

}  // namespace

std::string system_thread_name(std::string_view name) { return std::string(truncate_utf8(name, kMaxNameBytes)); }

Expected<Thread, int> start_thread(ThreadOptions options, MoveFunction<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return unexpected(rc);
  if (options.stack_size != 0) {
    const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    const std::size_t size = options.stack_size < minimum ? minimum : options.stack_size;
    if (int rc = pthread_attr_setstacksize(&attr, size); rc != 0) {
      pthread_attr_destroy(&attr);
      return unexpected(rc);
    }
  }
  auto start = std::make_unique<Start>(Start{system_thread_name(options.name), std::move(body)});
  pthread_t handle;
  const int rc = pthread_create(&handle, &attr, thread_entry, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return unexpected(rc);
  static_cast<void>(start.release());  // now owned by the thread
  Thread thread;
  thread.native_ = static_cast<std::uintptr_t>(handle);
  thread.joinable_ = true;
  return thread;
}

void Thread::join() {
  if (!joinable_) return;
  pthread_join(static_cast<pthread_t>(native_), nullptr);
  joinable_ = false;
  native_ = 0;
}

void Thread::detach() {
  if (!joinable_) return;
  pthread_detach(static_cast<pthread_t>(native_));
  joinable_ = false;
  native_ = 0;
}

}  // namespace zv
