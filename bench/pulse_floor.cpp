// What the PulseAudio adapter's streams cost with nothing to compute: the engine's two
// streams (the cable's capture side and the headphones, at the adapter's own sizes) with
// callbacks that only count and write silence, beside a bare thread that sleeps 5 ms and
// wakes, in the same process at the same scheduling. "paired" builds the capture stream
// first, as the engine does, so the render stream follows it on one thread; "apart" builds
// the render stream first, so each stream keeps a connection and a thread of its own. The
// arms alternate, the order reversed each round. What is left above twice the bare thread
// here is the server's protocol, not the engine's work. Not a test: it prints figures.
// Run it on a private server as bench/pulse_floor.sh [--runs N] [--seconds S].
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine/engine_devices.h"
#include "bench_figures.h"
#include "platform/linux/pulse/pulse_host.h"

namespace {

struct ThreadUse {
  std::string name;
  double on_core_s = 0;
  long switches = 0;  // voluntary: the times it went to sleep of its own accord
};

std::map<int, ThreadUse> threads_now() {
  std::map<int, ThreadUse> found;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return found;
  while (dirent* entry = readdir(dir)) {
    const int tid = std::atoi(entry->d_name);
    if (tid <= 0) continue;
    const std::string base = "/proc/self/task/" + std::string(entry->d_name);
    ThreadUse use;
    std::ifstream(base + "/comm") >> use.name;
    long long on_core_ns = 0;
    std::ifstream(base + "/schedstat") >> on_core_ns;
    use.on_core_s = double(on_core_ns) / 1e9;
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) use.switches = std::atol(line.c_str() + 24);
    }
    found[tid] = use;
  }
  closedir(dir);
  return found;
}

struct Figures {
  double streams_pct = 0, streams_wakeups = 0, bare_pct = 0, bare_wakeups = 0;
};

// One arm for `seconds`: the streams' threads (those that were not there before they
// were built) and the bare thread, each as a share of a core and wake-ups a second.
bool run_arm(bool paired, double seconds, int bare_tid, Figures& out) {
  using zv::audio::Direction;
  auto host = zv::audio::pulse::new_pulse_host("zorvelin-bench");
  auto source = zv::find_device_by_name(*host, Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  auto sink = zv::find_device_by_name(*host, Direction::Output, "Headphones");
  if (!source || !*source || !sink || !*sink) {
    std::fprintf(stderr, "the cable or the headphones are missing\n");
    return false;
  }
  const auto before = threads_now();
  std::atomic<long> captured{0}, rendered{0};
  const zv::audio::StreamRequest request{2, 48000, std::nullopt};
  std::unique_ptr<zv::audio::Stream> capture, render;
  auto build_capture = [&] {
    auto built = (*source)->build_input_stream(
        request, [&](std::span<const float>) { ++captured; }, nullptr);
    if (built) capture = std::move(*built);
  };
  auto build_render = [&] {
    auto built = (*sink)->build_output_stream(
        request,
        [&](std::span<float> samples) {
          std::fill(samples.begin(), samples.end(), 0.0f);
          ++rendered;
        },
        nullptr);
    if (built) render = std::move(*built);
  };
  if (paired) {
    build_capture();
    build_render();
  } else {
    build_render();
    build_capture();
  }
  if (!capture || !render || !capture->start() || !render->start()) {
    std::fprintf(stderr, "the streams did not start\n");
    return false;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto start = threads_now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto end = threads_now();
  out = {};
  for (const auto& [tid, use] : end) {
    const auto was = start.find(tid);
    if (was == start.end()) continue;
    const double pct = 100.0 * (use.on_core_s - was->second.on_core_s) / seconds;
    const double wakeups = double(use.switches - was->second.switches) / seconds;
    if (tid == bare_tid) {
      out.bare_pct = pct;
      out.bare_wakeups = wakeups;
    } else if (!before.count(tid)) {
      out.streams_pct += pct;
      out.streams_wakeups += wakeups;
    }
  }
  std::printf(
      "  %s: the streams' threads %.3f %% of a core, %.0f wake-ups a second (%ld capture and %ld render "
      "calls); the bare thread %.3f %%, %.0f a second\n",
      paired ? "paired" : "apart ", out.streams_pct, out.streams_wakeups, captured.load(), rendered.load(),
      out.bare_pct, out.bare_wakeups);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  double seconds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(1.0, std::atof(argv[i + 1]));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> bare_tid{0};
  std::thread bare([&] {
    pthread_setname_np(pthread_self(), "bare-5ms");
    sched_param param{};
    param.sched_priority = 4;
    pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    bare_tid = static_cast<int>(gettid());
    const timespec period{0, 5000000};
    while (!stop.load(std::memory_order_relaxed)) clock_nanosleep(CLOCK_MONOTONIC, 0, &period, nullptr);
  });
  while (!bare_tid) std::this_thread::yield();
  std::map<bool, std::vector<double>> pct, wakeups, ratio;
  std::vector<double> loads, bare_pct;
  int rc = 0;
  for (int round = 0; round < runs && rc == 0; ++round) {
    loads.push_back(zv::bench::load_average());
    std::printf("round %d (load average %.2f)\n", round + 1, loads.back());
    for (const bool paired : round % 2 ? std::vector{false, true} : std::vector{true, false}) {
      Figures f;
      if (!run_arm(paired, seconds, bare_tid, f)) {
        rc = 1;
        break;
      }
      pct[paired].push_back(f.streams_pct);
      wakeups[paired].push_back(f.streams_wakeups);
      ratio[paired].push_back(f.bare_pct > 0 ? f.streams_pct / f.bare_pct : 0);
      bare_pct.push_back(f.bare_pct);
    }
  }
  stop = true;
  bare.join();
  if (rc) return rc;
  for (const bool paired : {true, false}) {
    std::printf(
        "median of %d runs, %s: the streams' threads %.3f %% of a core and %.0f wake-ups a second, %.2fx "
        "the bare thread paired per run\n",
        runs, paired ? "paired" : "apart", zv::bench::median(pct[paired]), zv::bench::median(wakeups[paired]),
        zv::bench::median(ratio[paired]));
  }
  std::printf("the bare 5 ms thread: %.3f %% of a core (median); load average %.2f to %.2f\n",
              zv::bench::median(bare_pct), *std::min_element(loads.begin(), loads.end()),
              *std::max_element(loads.begin(), loads.end()));
  return 0;
}
