// The engine end to end on the private sound server (bench/engine_route.sh starts it):
// a game plays into the default device, the engine routes the cable to the headphones,
// and the headphones' monitor is measured. Prints the settled added latency and, for a
// 10 s tone, the ring's under- and overruns, the stream xruns and the silent gaps heard.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <iostream>
#include <thread>

#include "audio_engine/engine_commands.h"
#include "audio_engine/engine_dsp_parts.h"
#include "audio_engine/now_unix_ms.h"
#include "audio_route/audio_route.h"
#include "engine_e2e_support.h"
#include "platform/linux/process/posix_processes.h"
#include "platform/linux/pulse/pulse_host.h"

namespace zv {
namespace {

constexpr double kToneAmplitude = 0.25;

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
    e2e::Player bursts("", e2e::noise_bursts(30.0, 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto started =
        start_audio_engine(context, state, route,
                           StartAudioEngineRequest{"CABLE Output (VB-Audio Virtual Cable)", "Headphones", settings});
    if (!started) {
      std::cerr << "engine did not start: " << started.error() << "\n";
      return 1;
    }
    const auto settled = e2e::wait_until_settled([&] { return status_now().buffer_frames; },
                                                 engine_ring_capacity(48000) / 2, std::chrono::seconds(20));
    if (!settled) {
      std::cout << "ring: never stayed near half full for 2 s within 20 s\n";
      result = 1;
    } else {
      std::cout << "ring: settled " << settled->count() << " ms after the start\n";
    }
    auto cable = std::async(std::launch::async, [] { return e2e::record_from("cable_input.monitor", 3.0); });
    auto phones = e2e::record_from("headphones.monitor", 3.0);
    auto reference = cable.get();
    const long lag = e2e::best_lag(reference.sound.left, phones.sound.left, 2 * e2e::kRate);
    const double latency_ms =
        (phones.first_sample_time_s - reference.first_sample_time_s) * 1000.0 + lag * 1000.0 / e2e::kRate;
    std::cout << "added latency, settled: " << latency_ms << " ms\n";
  }
  {
    e2e::Player tone("", e2e::stereo_tones(1000.0, 1000.0, kToneAmplitude, 14.0));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto before = status_now();
    auto cable = std::async(std::launch::async, [] { return e2e::record_from("cable_input.monitor", 10.0); });
    const auto heard = e2e::record_from("headphones.monitor", 10.0).sound;
    const auto sent = cable.get().sound;
    const auto after = status_now();
    const auto gaps = e2e::silent_gaps(heard.left, kToneAmplitude, 0.0);
    const auto source_gaps = e2e::silent_gaps(sent.left, kToneAmplitude, 0.0);
    std::cout << "10 s tone on the cable (what the game delivered): " << source_gaps.count << " silent gaps (longest "
              << source_gaps.longest_ms << " ms)\n";
    std::cout << "10 s tone: " << after.underruns - before.underruns << " underruns, "
              << after.overruns - before.overruns << " overruns, " << after.xruns - before.xruns << " stream xruns, "
              << gaps.count << " silent gaps (longest " << gaps.longest_ms << " ms)\n";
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
