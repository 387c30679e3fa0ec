// The yardstick of the engine's wake-ups: a bare thread that sleeps 5 ms and wakes, over
// and over, at the scheduling the engine's stream threads ask for (round robin 4, else
// normal), and does nothing else. bench/engine_cost.py runs it beside the program and
// reads its share of a core and its wake-ups from /proc like the engine's threads'.
// Runs until its standard input closes.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

int main() {
  std::atomic<bool> stop{false};
  std::thread bare([&stop] {
    pthread_setname_np(pthread_self(), "bare-5ms");
    sched_param param{};
    param.sched_priority = 4;
    const bool realtime = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
    std::printf("%d %s\n", static_cast<int>(gettid()), realtime ? "rr4" : "normal");
    std::fflush(stdout);
    const timespec period{0, 5000000};
    while (!stop.load(std::memory_order_relaxed)) clock_nanosleep(CLOCK_MONOTONIC, 0, &period, nullptr);
  });
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  stop.store(true);
  bare.join();
  return 0;
}
