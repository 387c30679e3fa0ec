#pragma once
// The asynchronous run time of the commands: worker threads for command tasks,
// and a separate blocking pool for work that waits on the outside world
// (outside programs, elevated runs), so a long wait never holds a worker and
// never starves other commands.

#include <cstddef>
#include <utility>

#include "app/task_pool.h"
#include "base/move_function.h"

namespace zv::app {

class AsyncRuntime {
 public:
  using Task = TaskPool::Task;

  // Workers: the machine's thread count, at least 4. Blocking pool: up to 64
  // threads, made as waits pile up.
  AsyncRuntime();
  AsyncRuntime(std::size_t workers, std::size_t blocking_threads);
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  // Runs what is queued, then joins both pools.
  ~AsyncRuntime() = default;

  // A task on a worker thread; nothing keeps a handle to it.
  void spawn(Task task) { workers_.spawn(std::move(task)); }

  // Runs `work` on the blocking pool, then `then` with its result on a worker.
  // `work` reports its failures in R; should it throw anyway, `then` is
  // dropped uncalled (a Completion it holds then settles as unanswered).
  template <class R>
  void spawn_blocking(zv::MoveFunction<R()> work, zv::MoveFunction<void(R)> then) {
    blocking_.spawn([this, work = std::move(work), then = std::move(then)]() mutable {
      workers_.spawn([result = work(), then = std::move(then)]() mutable { then(std::move(result)); });
    });
  }

 private:
  // Declared first so it is destroyed last: blocking work hands its
  // continuation to the workers.
  TaskPool workers_;
  TaskPool blocking_;
};

}  // namespace zv::app
