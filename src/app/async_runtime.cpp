/*
 * Sets the sizes of the three pools; the shorter constructors delegate to the last one, which
 * alone creates them.
 */
#include "app/async_runtime.h"

#include <algorithm>
#include <thread>

namespace zv::app {

namespace {
constexpr std::size_t kMinWorkers = 4;
constexpr std::size_t kMaxBlockingThreads = 64;
}  // namespace

// hardware_concurrency may return 0 when the count is unknown, and the minimum then applies: 0 or
// 2 threads give 4 workers, 16 give 16.
AsyncRuntime::AsyncRuntime()
    : AsyncRuntime(std::max<std::size_t>(kMinWorkers, std::thread::hardware_concurrency()), kMaxBlockingThreads,
                   kMaxBlockingThreads) {}

AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t blocking_threads)
    : AsyncRuntime(workers, blocking_threads, blocking_threads) {}

AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t blocking_threads, std::size_t network_threads)
    : workers_(workers), blocking_(blocking_threads), network_(network_threads) {}

}  // namespace zv::app
