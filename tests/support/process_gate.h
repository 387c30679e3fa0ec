#pragma once
// A start signal for forked copies of a test: a barrier in memory shared across
// fork, so that the copies (and the watching parent) set off together and their
// work overlaps from the first call.

#include <pthread.h>
#include <sys/mman.h>

namespace zv::testing {

class ProcessGate {
 public:
  // PARTIES counts every process that waits, the parent among them.
  explicit ProcessGate(unsigned parties) {
    void* memory =
        ::mmap(nullptr, sizeof(pthread_barrier_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    barrier_ = static_cast<pthread_barrier_t*>(memory);
    pthread_barrierattr_t shared;
    pthread_barrierattr_init(&shared);
    pthread_barrierattr_setpshared(&shared, PTHREAD_PROCESS_SHARED);
    pthread_barrier_init(barrier_, &shared, parties);
    pthread_barrierattr_destroy(&shared);
  }
  ~ProcessGate() {
    if (barrier_ != nullptr) ::munmap(barrier_, sizeof(pthread_barrier_t));
  }
  ProcessGate(const ProcessGate&) = delete;
  ProcessGate& operator=(const ProcessGate&) = delete;

  bool ready() const { return barrier_ != nullptr; }
  void wait() { pthread_barrier_wait(barrier_); }

 private:
  pthread_barrier_t* barrier_ = nullptr;
};

}  // namespace zv::testing
