// The engine end to end on the private sound server (bench/engine_route.sh starts it):
// a game plays into the default device, the engine routes the cable to the headphones,
// and the headphones' monitor is measured. Prints the settled added latency with where it
// goes and, for a 10 s tone, the ring's under- and overruns, the stream xruns and the
// silent gaps heard, beside how late a bare real-time thread woke meanwhile.

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine/engine_commands.h"
#include "audio_engine/engine_dsp_parts.h"
#include "audio_engine/engine_thread.h"
#include "audio_engine/now_unix_ms.h"
#include "audio_route/audio_route.h"
#include "engine_e2e_support.h"
#include "platform/linux/process/posix_processes.h"
#include "platform/linux/pulse/pulse_host.h"
#include "platform/linux/pulse/pulse_stream.h"

namespace zv {
namespace {

constexpr double kToneAmplitude = 0.25;

// Recordings of several sources made side by side, each with its own timestamp.
std::vector<e2e::Recording> record_together(const std::vector<std::string>& sources, double seconds) {
  std::vector<std::future<e2e::Recording>> pending;
  for (const auto& source : sources) {
    pending.push_back(std::async(std::launch::async, [source, seconds] { return e2e::record_from(source, seconds); }));
  }
  std::vector<e2e::Recording> recordings;
  for (auto& p : pending) recordings.push_back(p.get());
  return recordings;
}

// How much later the sound of `earlier` reaches `later`, in ms: the recorders' timestamps
// plus the lag of the sound between the two recordings.
double lag_ms(const e2e::Recording& earlier, const e2e::Recording& later) {
  const long lag = e2e::best_lag(earlier.sound.left, later.sound.left, 2 * e2e::kRate);
  return (later.first_sample_time_s - earlier.first_sample_time_s) * 1000.0 + lag * 1000.0 / e2e::kRate;
}

// The server's view of this program's render stream, summed over snapshots: its queue
// ahead of the device and what the device itself holds, both in ms.
struct ServerView {
  double render_queue_ms = 0.0;
  double render_device_ms = 0.0;
  int snapshots = 0;
};

void add_snapshot(ServerView& view) {
  const std::string render = e2e::shell_output(
      "pactl list sink-inputs | awk '/^Sink Input/ {b=\"\"; s=\"\"} /Buffer Latency/ {b=$3} /Sink Latency/ {s=$3} "
      "/application.name = \"zorvelin-bench\"/ {print b, s}'");
  std::istringstream r(render);
  double queue_us = 0, device_us = 0;
  if (r >> queue_us >> device_us) {
    view.render_queue_ms += queue_us / 1000.0;
    view.render_device_ms += device_us / 1000.0;
    ++view.snapshots;
  }
}

// The latency the render device was configured to (its share of the render stream's
// target, which the monitor does not see: it hears a frame when the device takes it).
double configured_device_latency_ms(const std::string& sink) {
  const std::string line = e2e::shell_output("pactl list sinks | awk '/Name: " + sink +
                                             "$/ {found=1} found && /configured/ {print $(NF-1); exit}'");
  return std::atof(line.c_str()) / 1000.0;
}

// A bare thread at the engine's real-time priority, woken every 2 ms, and how late it
// woke: what the machine itself costs the audio threads while the figures are taken.
class WakeUpProbe {
 public:
  WakeUpProbe() {
    thread_ = std::thread([this] {
      sched_param param{};
      param.sched_priority = 4;
      realtime_ = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
      timespec next{};
      clock_gettime(CLOCK_MONOTONIC, &next);
      while (!stop_.load()) {
        next.tv_nsec += 2000000;
        if (next.tv_nsec >= 1000000000) {
          next.tv_nsec -= 1000000000;
          ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double late_ms = double(now.tv_sec - next.tv_sec) * 1e3 + double(now.tv_nsec - next.tv_nsec) / 1e6;
        longest_ms_ = std::max(longest_ms_, late_ms);
        if (late_ms >= 5.0) ++over_5ms_;
        // After a long stall the probe starts its period again instead of catching up.
        if (late_ms > 2.0) next = now;
      }
    });
  }
  ~WakeUpProbe() { stop(); }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::string summary() const {
    std::ostringstream out;
    out << (realtime_ ? "" : "(not real-time) ") << "longest " << longest_ms_ << " ms late, " << over_5ms_
        << " wake-ups 5 ms late or more";
    return out.str();
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool realtime_ = false;
  double longest_ms_ = 0.0;
  long over_5ms_ = 0;
};

int run() {
  PosixProcesses processes;
  ProcessRouteHelper helper{processes, {ZV_E2E_RESOURCE_DIR}};
  EngineContext context{audio::pulse::new_pulse_host("zorvelin-bench"),
                        std::make_shared<EngineDspParts>(),
                        helper,
                        EngineLog::in_temp_folder(static_cast<std::uint64_t>(::getpid())),
                        std::cerr,
                        [] { return now_unix_ms(); }};
  AudioEngineState state;
  AudioRouteState route;
  auto status_now = [&] { return audio_engine_status(state, context.clock()); };

  AudioEngineSettings settings;
  settings.eq_gains.assign(10, 0.0f);
  int result = 0;
  {
    // The measuring path alone: two recorders of one source should agree.
    e2e::Player bursts("cable_input", e2e::noise_bursts(5.0, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto same = record_together({"cable_input.monitor", "cable_input.monitor"}, 3.0);
    std::cout << "measuring path: two recorders of one source differ by " << lag_ms(same[0], same[1]) << " ms\n";
  }
  {
    e2e::Player bursts("", e2e::noise_bursts(30.0, 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto started =
        start_audio_engine(context, state, route,
                           StartAudioEngineRequest{"CABLE Output (VB-Audio Virtual Cable)", "Headphones", settings});
    if (!started) {
      std::cerr << "engine did not start: " << started.error() << "\n";
      return 1;
    }
    const std::uint64_t ring_frames = engine_ring_capacity(e2e::kRate) / 2;
    const auto settled =
        e2e::wait_until_settled([&] { return status_now().buffer_frames; }, ring_frames, std::chrono::seconds(20));
    if (!settled) {
      std::cout << "ring: never stayed near half full for 2 s within 20 s\n";
      result = 1;
    } else {
      std::cout << "ring: settled " << settled->count() << " ms after the start\n";
    }
    // A stall shifts the ring's fill for seconds after it, while the drift control steers
    // it back, so what disturbed the route from the settling on is printed with the figure.
    const auto at_settling = status_now();
    WakeUpProbe probe;
    // While the three recorders run: the ring's fill as the render callback reads it, and
    // the server's view of the render stream.
    std::atomic<bool> measuring{true};
    auto fill_ms = std::async(std::launch::async, [&] {
      double sum = 0.0;
      long n = 0;
      while (measuring.load()) {
        sum += double(status_now().buffer_frames);
        ++n;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      return n ? sum / double(n) * 1000.0 / e2e::kRate : 0.0;
    });
    auto server = std::async(std::launch::async, [&] {
      ServerView view;
      while (measuring.load()) {
        add_snapshot(view);
        std::this_thread::sleep_for(std::chrono::milliseconds(97));
      }
      return view;
    });
    const auto heard = record_together({"cable_input.monitor", "cable_output", "headphones.monitor"}, 3.0);
    measuring.store(false);
    probe.stop();
    const auto measured = status_now();
    const double ring_ms = fill_ms.get();
    auto view = server.get();
    if (view.snapshots > 0) {
      view.render_queue_ms /= view.snapshots;
      view.render_device_ms /= view.snapshots;
    }
    const double cable_ms = lag_ms(heard[0], heard[1]);
    const double engine_ms = lag_ms(heard[1], heard[2]);
    // The floor: half the ring, plus half a capture fragment (a frame waits that long on
    // average before it is handed over), plus the render target less the device's own
    // share of it, which the monitor does not hear.
    const double device_ms = configured_device_latency_ms("headphones");
    const double floor_ms = double(ring_frames) / 2.0 * 1000.0 / e2e::kRate +
                            audio::pulse::kCaptureFragmentMicroseconds / 2000.0 +
                            audio::pulse::kRenderBufferMicroseconds / 1000.0 - device_ms;
    std::cout << "added latency, settled, from the game's cable: " << lag_ms(heard[0], heard[2])
              << " ms = the cable's own " << cable_ms << " ms + the engine's " << engine_ms << " ms\n";
    std::cout << "added latency, settled: " << engine_ms << " ms (capture device to render device; floor " << floor_ms
              << " ms)\n";
    const double fragment_ms = audio::pulse::kCaptureFragmentMicroseconds / 2000.0;
    std::cout << "  budget: half a capture fragment " << fragment_ms << " ms (configured) + ring " << ring_ms
              << " ms (its mean fill as each render call reads it, the top of that call's cycle) + render queue "
              << view.render_queue_ms << " ms (the server's mean of " << view.snapshots
              << " snapshots) = " << fragment_ms + ring_ms + view.render_queue_ms << " ms; the render device holds "
              << view.render_device_ms << " ms more (configured " << device_ms
              << " ms), which its monitor does not hear\n";
    std::cout << "  from the settling to the end of the measurement: " << measured.underruns - at_settling.underruns
              << " underruns, " << measured.overruns - at_settling.overruns << " overruns, "
              << measured.xruns - at_settling.xruns
              << " stream xruns; a bare real-time thread beside it: " << probe.summary() << "\n";
  }
  {
    e2e::Player tone("", e2e::stereo_tones(1000.0, 1000.0, kToneAmplitude, 14.0));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto before = status_now();
    WakeUpProbe probe;
    const auto heard = record_together({"cable_input.monitor", "headphones.monitor"}, 10.0);
    probe.stop();
    const auto after = status_now();
    const auto gaps = e2e::silent_gaps(heard[1].sound.left, kToneAmplitude, 0.0);
    const auto source_gaps = e2e::silent_gaps(heard[0].sound.left, kToneAmplitude, 0.0);
    std::cout << "10 s tone on the cable (what the game delivered): " << source_gaps.count << " silent gaps (longest "
              << source_gaps.longest_ms << " ms)\n";
    std::cout << "10 s tone: " << after.underruns - before.underruns << " underruns, "
              << after.overruns - before.overruns << " overruns, " << after.xruns - before.xruns << " stream xruns, "
              << gaps.count << " silent gaps (longest " << gaps.longest_ms << " ms)\n";
    std::cout << "10 s tone, a bare real-time thread beside it: " << probe.summary() << "\n";
    std::cout << "since the start: " << after.underruns << " underruns, " << after.overruns << " overruns, "
              << after.xruns << " stream xruns\n";
    if (!after.running) {
      std::cout << "engine stopped running: " << after.error.value_or("") << "\n";
      result = 1;
    }
  }
  stop_audio_engine(context, state, route);
  return result;
}

}  // namespace
}  // namespace zv

int main() { return zv::run(); }
