#pragma once
// The asynchronous run time of the commands: worker threads for command tasks,
// a separate blocking pool for work that waits on outside programs (elevated
// runs, the setup program), and a network pool for work that waits on the
// network, so a long wait never holds a worker, and outside programs that hang
// can never keep sign-in or presets waiting behind them.

#include <cstddef>
#include <utility>

#include "app/task_pool.h"
#include "base/move_function.h"

namespace zv::app {

class AsyncRuntime {
 public:
  using Task = TaskPool::Task;

  // Workers: the machine's thread count, at least 4. Blocking and network
  // pools: up to 64 threads each, made as waits pile up.
  AsyncRuntime();
  // The network pool as large as the blocking pool.
  AsyncRuntime(std::size_t workers, std::size_t blocking_threads);
  AsyncRuntime(std::size_t workers, std::size_t blocking_threads, std::size_t network_threads);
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
    spawn_on(blocking_, std::move(work), std::move(then));
  }

  // The same on the network pool, for work that waits on the network.
  template <class R>
  void spawn_network(zv::MoveFunction<R()> work, zv::MoveFunction<void(R)> then) {
    spawn_on(network_, std::move(work), std::move(then));
  }

 private:
  template <class R>
  void spawn_on(TaskPool& pool, zv::MoveFunction<R()> work, zv::MoveFunction<void(R)> then) {
    pool.spawn([this, work = std::move(work), then = std::move(then)]() mutable {
      workers_.spawn([result = work(), then = std::move(then)]() mutable { then(std::move(result)); });
    });
  }

  // Declared first so it is destroyed last: blocking and network work hand
  // their continuations to the workers.
  TaskPool workers_;
  TaskPool blocking_;
  TaskPool network_;
};

}  // namespace zv::app
