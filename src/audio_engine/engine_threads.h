#pragma once
// The engine threads that still hold their streams. Nothing joins an engine
// thread, but the way out of the program waits, for a bounded time, until the
// last one has dropped its streams: ending the process while the audio layer's
// threads still run inside those streams can crash it at its very end.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace zv {

class EngineThreads {
  struct Count {
    std::mutex lock;
    std::condition_variable none_left;
    int live = 0;
  };

 public:
  // Held by one engine thread from before it starts until it has released its
  // streams; its end, or its release, counts the thread out. Move-only.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : count_(std::move(other.count_)) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        release();
        count_ = std::move(other.count_);
      }
      return *this;
    }
    ~Lease() { release(); }

    void release() {
      if (!count_) return;
      {
        std::lock_guard guard(count_->lock);
        --count_->live;
      }
      count_->none_left.notify_all();
      count_.reset();
    }

   private:
    friend class EngineThreads;
    explicit Lease(std::shared_ptr<Count> count) : count_(std::move(count)) {}
    std::shared_ptr<Count> count_;
  };

  Lease enter() {
    {
      std::lock_guard guard(count_->lock);
      ++count_->live;
    }
    return Lease(count_);
  }

  // True once no engine thread holds streams any more; false when `limit` passed first.
  bool wait_until_none(std::chrono::milliseconds limit) {
    std::unique_lock guard(count_->lock);
    return count_->none_left.wait_for(guard, limit, [&] { return count_->live == 0; });
  }

 private:
  // Shared with the leases, which may outlive the state in tests.
  std::shared_ptr<Count> count_ = std::make_shared<Count>();
};

}  // namespace zv
