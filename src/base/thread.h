#pragma once
// Threads started with a name and a stack size, which std::thread cannot set.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/move_function.h"

namespace zv {

struct ThreadOptions {
  // Shown by debuggers and system tools; empty leaves the thread unnamed. Linux
  // keeps at most 15 bytes: a longer name is cut there, at a character boundary.
  std::string name;
  // Bytes of stack; 0 takes the system's default. Raised to the system minimum.
  std::size_t stack_size = 0;
};

// A started thread. Destroying a joinable Thread joins it.
class Thread {
 public:
  Thread() noexcept = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  bool joinable() const noexcept { return joinable_; }
  void join();
  // The thread runs on by itself and frees its resources when it ends.
  void detach();

 private:
  friend Expected<Thread, int> start_thread(ThreadOptions options, MoveFunction<void()> body);

  std::uintptr_t native_ = 0;
  bool joinable_ = false;
};

// Starts `body` on a new thread. The error is the system's error code (see
// os_error_text). An exception that leaves `body` ends the program, as with std::thread.
Expected<Thread, int> start_thread(ThreadOptions options, MoveFunction<void()> body);

// The name as the system will hold it (Linux: at most 15 bytes).
std::string system_thread_name(std::string_view name);

}  // namespace zv
