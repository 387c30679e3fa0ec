#pragma once
// A pool of threads that runs queued tasks in submission order. It grows on
// demand up to a limit: a task that finds every thread busy starts a new one.
// Destroying the pool runs every task already queued, then joins the threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/move_function.h"

namespace zv::app {

class TaskPool {
 public:
  using Task = zv::MoveFunction<void()>;

  // max_threads >= 1. A task that throws ends quietly; callers that must
  // answer wrap their own work (tasks here never carry an exception out).
  explicit TaskPool(std::size_t max_threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  void spawn(Task task);

  std::size_t thread_count() const;

 private:
  void work();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace zv::app
