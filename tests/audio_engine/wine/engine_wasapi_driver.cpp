// The engine on the WASAPI host under wine, driven from the Linux side by
// tests/audio_engine/engine_wine_e2e_test.cpp, which plays into the cable and
// measures the headphones:
//   engine_wasapi_driver.exe <stop file> <flat|cut4k>
// starts the engine from the cable's capture side to "Headphones" through the real
// chain and the route program beside it, tells when the render side runs and
// whether the ring settled near half full, runs until the stop file exists, then
// stops the engine. Each line it writes tells a state: "started ...", "rendering",
// "ring ...", "status ...", "stopped ...".

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "audio_engine/engine_commands.h"
#include "audio_engine/engine_dsp_parts.h"
#include "audio_engine/engine_thread.h"
#include "audio_route/audio_route.h"
#include "base/unix_time.h"
#include "platform/windows/console/windows_console.h"
#include "platform/windows/process/windows_processes.h"
#include "platform/windows/wasapi/wasapi_host.h"

namespace {

using namespace std::chrono_literals;
using zv::windows_console::StdStream;

void say(const std::string& line) { zv::windows_console::write(StdStream::Out, line + "\n"); }

std::filesystem::path own_folder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, length)).parent_path();
}

zv::AudioEngineSettings settings_named(const std::string& name) {
  zv::AudioEngineSettings settings;
  if (name == "cut4k") {
    // -12 dB at 4 kHz and flat at and below 2 kHz.
    settings.eqFrequencies = {31.5f, 250.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f};
    settings.eqGains = {0.0f, 0.0f, 0.0f, 0.0f, -12.0f, 0.0f, 0.0f};
  } else {
    settings.eqGains.assign(10, 0.0f);
  }
  return settings;
}

std::string status_line(const zv::AudioEngineStatus& status) {
  return "running=" + std::to_string(status.running ? 1 : 0) +
         " rate=" + std::to_string(status.sampleRate.value_or(0)) + " error=" + status.error.value_or("none");
}

}  // namespace

int main() {
  const auto args = zv::windows_console::arguments();
  if (args.size() != 2) {
    zv::windows_console::write(StdStream::Err, "usage: engine_wasapi_driver <stop file> <flat|cut4k>\n");
    return 2;
  }
  const std::filesystem::path stop_file = args[0];
  zv::WindowsProcesses processes;
  zv::ProcessRouteHelper helper(processes, {own_folder()});
  zv::EngineContext context{zv::audio::wasapi::new_wasapi_host(),
                            std::make_shared<zv::EngineDspParts>(),
                            helper,
                            zv::EngineLog::in_temp_folder(GetCurrentProcessId()),
                            std::cerr,
                            [] { return zv::now_unix_ms(); }};
  zv::AudioEngineState state;
  zv::AudioRouteState route;
  auto started = zv::start_audio_engine(
      context, state, route,
      zv::StartAudioEngineRequest{"CABLE Output (VB-Audio Virtual Cable)", "Headphones", settings_named(args[1])});
  if (!started) {
    say("start failed: " + started.error());
    return 1;
  }
  say("started " + status_line(*started));

  // Rendering: the render side has taken captured audio from the ring.
  while (zv::audio_engine_status(state, context.clock()).bufferFrames == 0) std::this_thread::sleep_for(10ms);
  say("rendering");
  // Settled: the ring's fill within a quarter of the ring of half full for 40 polls in
  // a row. Wine's dropouts on a loaded machine may keep it from settling; the sound
  // is measured all the same, so the wait has an end and its outcome is told.
  const std::uint64_t ring = zv::engine_ring_capacity(48000) / 2;
  const auto settle_until = std::chrono::steady_clock::now() + 10s;
  int steady_polls = 0;
  std::uint64_t low = ~std::uint64_t{0}, high = 0;
  while (steady_polls < 40 && std::chrono::steady_clock::now() < settle_until) {
    const std::uint64_t fill = zv::audio_engine_status(state, context.clock()).bufferFrames;
    low = std::min(low, fill);
    high = std::max(high, fill);
    const std::uint64_t off = fill > ring / 2 ? fill - ring / 2 : ring / 2 - fill;
    steady_polls = off <= ring / 4 ? steady_polls + 1 : 0;
    std::this_thread::sleep_for(50ms);
  }
  say(steady_polls >= 40 ? "ring settled"
                         : "ring did not settle: its fill ran from " + std::to_string(low) + " to " +
                               std::to_string(high) + " of " + std::to_string(ring) + " frames");

  // The test's own limit ends a driver whose stop file never comes.
  while (!std::filesystem::exists(stop_file)) std::this_thread::sleep_for(20ms);
  say("status " + status_line(zv::audio_engine_status(state, context.clock())));
  say("stopped " + status_line(zv::stop_audio_engine(context, state, route)));
  return 0;
}
