// The engine on the WASAPI host under wine (tests/audio_engine/wine/), driven from
// here: the game's sound goes into the cable of the private PulseAudio server and
// the headphones' monitor is measured. Run by tools/suites/31-wine-audio.sh, which
// gives the programs (ZV_ENGINE_DRIVER_EXE, ZV_WINE) and a private WINEPREFIX.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "../routeprobe/e2e/e2e_support.h"
#include "engine_e2e_support.h"

namespace zv {
namespace {

std::string from_env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

constexpr double kToneAmplitude = 0.25;  // -12.04 dBFS
const double kToneDb = 20.0 * std::log10(kToneAmplitude);

// A measure in each 0.1 s window of the recording from 0.2 s on, lowest first.
template <class Measure>
std::vector<double> window_levels(Measure measure) {
  std::vector<double> levels;
  for (double t = 0.2; t + 0.1 <= 2.9; t += 0.1) levels.push_back(measure(t, t + 0.1));
  std::sort(levels.begin(), levels.end());
  return levels;
}

// The level of the one sine a channel should carry, from its RMS: the drift control
// shifts the pitch a little while the ring moves, which a narrow DFT would read as
// a loss at 4 kHz.
std::vector<double> sine_levels(const std::vector<float>& x) {
  return window_levels([&](double from, double to) { return e2e::sine_level_db(x, from, to); });
}

std::vector<double> tone_levels(const std::vector<float>& x, double hz) {
  return window_levels([&](double from, double to) { return e2e::tone_level_db(x, hz, from, to); });
}

// A dropout of wine's takes sound out of its window and smears the rest over the
// spectrum; it never adds sound. So a channel's own level is read in the loudest
// quarter of the windows, and what leaks onto it from the other channel in the quietest.
double loud_quarter(const std::vector<double>& sorted) { return sorted[sorted.size() * 3 / 4]; }
double quiet_quarter(const std::vector<double>& sorted) { return sorted[sorted.size() / 4]; }

TEST(EngineOnWasapi, GameSoundReachesTheHeadphonesThroughTheEqualiserAndTheRouteIsSetBack) {
  const std::string driver = from_env("ZV_ENGINE_DRIVER_EXE", "");
  ASSERT_FALSE(driver.empty()) << "ZV_ENGINE_DRIVER_EXE names no program";
  const auto scratch = std::filesystem::temp_directory_path() / ("zv-engine-wine-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  const auto stop = scratch / "stop";
  const auto route_log = scratch / "route.log";
  // Wine opens these through its drive Z:, the Linux root.
  const auto windows_path = [](const std::filesystem::path& p) { return "Z:" + p.string(); };

  // The game plays into the cable itself: wine cannot switch its default endpoint.
  e2e::Player game("cable_input", e2e::stereo_tones(1000.0, 4000.0, kToneAmplitude, 60.0));
  e2e::Child engine(from_env("ZV_WINE", "/usr/lib/wine/wine64"), {driver, windows_path(stop), "cut4k"},
                    {{"WINEDLLOVERRIDES", "winealsa.drv=d"},
                     {"WINEDEBUG", "-all"},
                     {"ZV_FAKE_ROUTE_STATE", windows_path(scratch / "route.state")},
                     {"ZV_FAKE_ROUTE_LOG", windows_path(route_log)}});
  // Starting wine and the first render callback take seconds on a busy machine.
  ASSERT_TRUE(engine.wait_for_output("\nring ", 120));
  const auto heard = e2e::record_from("headphones.monitor", 3.0).sound;
  std::ofstream(stop).put('\n');
  const e2e::Finished done = engine.finish(60);

  EXPECT_EQ(done.code, 0) << done.err;
  const auto lines = e2e::lines_of(done.out);
  ASSERT_EQ(lines.size(), 5u) << done.out;
  EXPECT_EQ(lines[0], "started running=1 rate=48000 error=none");
  EXPECT_EQ(lines[1], "rendering");
  // Settled or not: dropouts of wine's on a loaded machine may keep the ring moving.
  std::cout << "[engine-wine-e2e] " << lines[2] << "\n";
  EXPECT_EQ(lines[3], "status running=1 rate=48000 error=none");
  EXPECT_EQ(lines[4], "stopped running=0 rate=0 error=none");
  // To the cable at the start, back to wine's default at the stop.
  EXPECT_EQ(e2e::read_file(route_log), "set CABLE Input (VB-Audio Virtual Cable)\nset PulseAudio\n");
  std::filesystem::remove_all(scratch);

  // -12 dB at 4 kHz on the right, 1 kHz on the left untouched, and left stays left.
  const auto left_own = sine_levels(heard.left);
  const auto right_own = sine_levels(heard.right);
  EXPECT_NEAR(loud_quarter(left_own), kToneDb, 0.3) << ::testing::PrintToString(left_own);
  EXPECT_NEAR(loud_quarter(right_own), kToneDb - 12.0, 1.0) << ::testing::PrintToString(right_own);
  const auto left_other = tone_levels(heard.left, 4000.0);
  const auto right_other = tone_levels(heard.right, 1000.0);
  EXPECT_LT(quiet_quarter(left_other), kToneDb - 40.0) << ::testing::PrintToString(left_other);
  EXPECT_LT(quiet_quarter(right_other), kToneDb - 40.0) << ::testing::PrintToString(right_other);
}

}  // namespace
}  // namespace zv
