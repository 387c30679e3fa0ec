/*
 * Drives the engine's app-level bodies against a fake shell, fake audio devices and a fake process
 * runner. A start asks the route program for the current output, then for the cable, and switches
 * to the cable; a later stop or exit step works from the device saved then. Engine and route state
 * live in the fake app and are shared by the calls within one test. The tests observe the outcome
 * through the returned JSON, the recorded route calls, the diagnostics text and the app's
 * shutdown_reason.
 */
#include "engine_bodies/engine_app_bodies.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "audio_engine/engine_dsp_parts.h"
#include "audio_engine/engine_state.h"
#include "audio_route/audio_route.h"
#include "../audio_engine/engine_test_paths.h"
#include "platform/fake/audio/fake_host.h"
#include "platform/fake/process/fake_processes.h"
#include "platform/fake/shell/fake_shell.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using audio::Direction;
using audio::fake::fake_device;
using audio::fake::FakeHost;

class EngineAppBodiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resources_ = testing::unique_temp_path("zv-engine-bodies");
    fs::create_directories(resources_);
    // The script's content does not matter, because on_run_hidden supplies the answers;
    // route_calls checks that this path is the program asked for.
    std::ofstream(resources_ / kRouteHelperFileName) << "#!/bin/sh\n";
    host_->add_device(fake_device("cable", Direction::Input, "CABLE Output (VB-Audio Virtual Cable)"));
    host_->add_device(fake_device("phones", Direction::Output, "Headphones"));
    // The first argument selects the answer, and anything else, such as "set", succeeds with empty
    // output. The two answers end in different line breaks, so both endings have to parse.
    processes_.on_run_hidden = [](const FakeProcessCall& call) -> Expected<ProcessOutput, ProcessError> {
      if (call.args[0] == "current") return ProcessOutput{0, "CURRENT|{spk}|Speakers\r\n", ""};
      if (call.args[0] == "find-cable") return ProcessOutput{0, "FOUND|{cab}|CABLE Input\n", ""};
      return ProcessOutput{0, "", ""};
    };
    shell::fake::Registrations registrations;
    // Both states must be registered under their type before registrations is moved into the app,
    // since engine_state and route_state look them up by type.
    for (auto state : {bodies_.make_engine_state(), bodies_.make_route_state()}) {
      registrations.states[state.type] = state.value;
    }
    app_ = std::make_unique<shell::fake::FakeApp>(shell::ShellContext{}, std::move(registrations), log_);
    app_->resource_folder = resources_;
  }
  void TearDown() override {
    // The stop needs the states held by app_, so it runs while the app still exists. The loop then
    // polls until at most two owners of parts_ remain, one being the fixture itself; a further
    // owner that never lets go would hang the test here.
    bodies_.stop_audio_engine(*app_, engine_state(), route_state());
    while (parts_.use_count() > 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fs::remove_all(resources_);
  }
  AudioEngineState* engine_state() { return app_->state<AudioEngineState>(); }
  AudioRouteState* route_state() { return app_->state<AudioRouteState>(); }
  // Returns only the arguments, in the order the runs were recorded, and checks on the way that
  // each run named the helper in the resource folder.
  std::vector<std::vector<std::string>> route_calls() {
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : processes_.calls()) {
      EXPECT_EQ(call.program, resources_ / kRouteHelperFileName);
      calls.push_back(call.args);
    }
    return calls;
  }

  fs::path resources_;
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  std::shared_ptr<EngineStreamParts> parts_ = std::make_shared<EngineDspParts>();
  FakeProcesses processes_;
  std::ostringstream diagnostics_;
  // Declared after the host, parts, process runner and diagnostics stream because its initializer
  // uses them, and members are built in declaration order.
  EngineAppBodies bodies_{host_, parts_, processes_, 31337, diagnostics_};
  std::vector<std::string> log_;
  std::unique_ptr<shell::fake::FakeApp> app_;
};

StartAudioEngineRequest request(std::string render) {
  StartAudioEngineRequest r{"CABLE Output (VB-Audio Virtual Cable)", std::move(render), {}};
  // Two gains are the fewest that the 2 to 256 band check accepts.
  r.settings.eqGains = {0.0f, 0.0f};
  return r;
}

TEST_F(EngineAppBodiesTest, AnswersRecordsAsJsonAndFailuresAsMessageStrings) {
  auto started = bodies_.start_audio_engine(*app_, engine_state(), route_state(), request("Headphones"));
  ASSERT_FALSE(started.is_error()) << started.json;
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the remaining fields open.
  EXPECT_EQ(started.json.rfind("{\"running\":true,\"captureDevice\":\"CABLE Output (VB-Audio Virtual Cable)\"", 0), 0u)
      << started.json;
  EXPECT_EQ(bodies_.audio_engine_status(engine_state()).json, started.json);
  // The current device is read before the switch, otherwise the cable itself would be saved. The
  // id in "set" is the middle field of the answer FOUND|{cab}|CABLE Input.
  EXPECT_EQ(route_calls(), (std::vector<std::vector<std::string>>{{"current"}, {"find-cable"}, {"set", "{cab}"}}));

  AudioEngineSettings one_band;
  one_band.eqGains = {0.0f};
  EXPECT_EQ(bodies_.update_audio_engine(engine_state(), one_band),
            app::message_error("EQ 频段数量必须在 2 到 256 之间。"));
  // Only the settings are passed on, so the device name "x" plays no part.
  EXPECT_EQ(bodies_.update_audio_engine(engine_state(), request("x").settings), app::null_result());

  EXPECT_EQ(bodies_.start_audio_engine(*app_, engine_state(), route_state(), request("Nowhere")),
            app::message_error("找不到输出设备：Nowhere"));
  // The fixture adds devices without naming a default, so both defaults come out as null.
  EXPECT_EQ(bodies_.list_audio_devices(),
            app::json_result("{\"inputs\":[\"CABLE Output (VB-Audio Virtual Cable)\"],"
                             "\"outputs\":[\"Headphones\"],\"defaultInput\":null,\"defaultOutput\":null}"));
  EXPECT_EQ(bodies_.get_audio_spectrum(engine_state()).json.rfind("{\"running\":", 0), 0u);
}

TEST_F(EngineAppBodiesTest, ExitSetsTheSavedDeviceBack) {
  ASSERT_FALSE(bodies_.start_audio_engine(*app_, engine_state(), route_state(), request("Headphones")).is_error());
  // Replaced only after the start, so the switch has succeeded and {spk} is saved; just the
  // restore meets exit code 1.
  processes_.on_run_hidden = [](const FakeProcessCall&) -> Expected<ProcessOutput, ProcessError> {
    return ProcessOutput{1, "", "Element not found.\n"};
  };
  bodies_.restore_route_on_exit(*app_);
  EXPECT_EQ(route_calls().back(), (std::vector<std::string>{"set", "{spk}"}));
  EXPECT_EQ(diagnostics_.str(), "[zorvelin] failed to restore default audio device: Element not found.\n");
  EXPECT_FALSE(route_state()->lock()->saved().has_value());
}

// From the switch to the cable until the device is given back, a log-off or shut-down
// waits for the exit steps and the system names why; with nothing switched it does not.
TEST_F(EngineAppBodiesTest, TheShutDownIsHeldFromTheSwitchUntilTheDeviceIsBack) {
  const std::optional<std::string> held("澜岑正在恢复默认播放设备");
  struct Case {
    const char* what;
    const char* current;  // the route program's answer to "current"
    int set_exit;         // its exit code for "set"
    std::optional<std::string> while_running;
  };
  // In the second row the current id is already {cab}, so there is nothing to give back; in the
  // third, "set" exits with 1.
  const std::vector<Case> cases{
      {"switched to the cable", "CURRENT|{spk}|Speakers", 0, held},
      {"the cable already the default", "CURRENT|{cab}|CABLE Input (VB-Audio Virtual Cable)", 0, std::nullopt},
      {"the switch refused", "CURRENT|{spk}|Speakers", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Holding c by reference is sound because cases outlives the loop and the loop below installs
    // other handlers before the test ends.
    processes_.on_run_hidden = [&c](const FakeProcessCall& call) -> Expected<ProcessOutput, ProcessError> {
      if (call.args[0] == "current") return ProcessOutput{0, c.current, ""};
      if (call.args[0] == "find-cable") return ProcessOutput{0, "FOUND|{cab}|CABLE Input\n", ""};
      return ProcessOutput{c.set_exit, "", c.set_exit ? "refused" : ""};
    };
    // The refused switch has to pass here too: it leaves the route alone but does not fail the
    // start.
    ASSERT_FALSE(bodies_.start_audio_engine(*app_, engine_state(), route_state(), request("Headphones")).is_error());
    EXPECT_EQ(app_->shutdown_reason, c.while_running);
    bodies_.stop_audio_engine(*app_, engine_state(), route_state());
    EXPECT_EQ(app_->shutdown_reason, std::nullopt);
  }
  // The exit gives the device back, and the shut-down goes on; a restore that fails
  // has forgotten the device too, so nothing is left to wait for.
  for (int set_exit : {0, 1}) {
    SCOPED_TRACE(set_exit ? "the exit's restore fails" : "the exit's restore");
    // Installed anew in each pass, since the handler left by the previous pass gives no device
    // line for "current" or "find-cable".
    processes_.on_run_hidden = [](const FakeProcessCall& call) -> Expected<ProcessOutput, ProcessError> {
      if (call.args[0] == "current") return ProcessOutput{0, "CURRENT|{spk}|Speakers", ""};
      if (call.args[0] == "find-cable") return ProcessOutput{0, "FOUND|{cab}|CABLE Input\n", ""};
      return ProcessOutput{0, "", ""};
    };
    ASSERT_FALSE(bodies_.start_audio_engine(*app_, engine_state(), route_state(), request("Headphones")).is_error());
    EXPECT_EQ(app_->shutdown_reason, held);
    // set_exit is captured by value because this handler is still installed when TearDown stops
    // the engine, after the loop variable is gone.
    processes_.on_run_hidden = [set_exit](const FakeProcessCall&) -> Expected<ProcessOutput, ProcessError> {
      return ProcessOutput{set_exit, "", set_exit ? "Element not found." : ""};
    };
    // Stopping the engine must leave the reason in place; only the route step that follows clears
    // it, whether "set" exits with 0 or 1.
    bodies_.stop_engine_on_exit(*app_);
    EXPECT_EQ(app_->shutdown_reason, held) << "the device is not back yet";
    bodies_.restore_route_on_exit(*app_);
    EXPECT_EQ(app_->shutdown_reason, std::nullopt);
  }
}

}  // namespace
}  // namespace zv
