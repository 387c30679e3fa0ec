#include "app/task_pool.h"

#include <utility>

namespace zv::app {

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

// C++ locks are never poisoned: a throw under this lock (an allocation in
// push_back or emplace_back, both with the strong guarantee) leaves the queue
// and the thread list as they were, and the lock is released on the way out.
void TaskPool::spawn(Task task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  // Queued tasks outnumber idle threads: one more thread, while the limit allows.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    // Creating a thread can throw; the task is queued already and an existing
    // thread (if any) will run it, so the failure is not passed on.
    try {
      threads_.emplace_back([this] { work(); });
    } catch (...) {
      if (threads_.empty()) {
        queue_.pop_back();
        throw;
      }
    }
  }
  lock.unlock();
  wake_.notify_one();
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, and nothing left to run
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task owns its own failure handling; nothing may end the worker.
    }
    task = nullptr;  // destroy what the task owns outside the lock
    lock.lock();
  }
}

}  // namespace zv::app
