// The APO bodies' own part: the Equalizer APO configuration folder looked up
// afresh for every call, and a job that fails in itself still answered. The
// commands through the dispatcher are in apo_*_test.cpp and
// installer_commands_test.cpp.

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "apo_integration/apo_bodies.h"
#include "apo_integration/eqapo_config_dir.h"
#include "base/path_display.h"
#include "eqapo_test_support.h"
#include "platform/fake/http/fake_http.h"
#include "platform/fake/process/fake_processes.h"
#include "platform/fake/registry/fake_registry.h"

namespace zv::eqapo {
namespace {

namespace fs = std::filesystem;
using testing::in_json;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_bytes;

// The bodies take their folder from the environment's override on every call.
TEST(ApoBodiesTest, AnswerFromTheFolderOfEachCall) {
  TempFolder first, second;
  write_bytes(second / "config.txt", "");
  FakeProcesses processes;
  processes.elevated = true;
  app::AsyncRuntime runtime(1, 1);
  std::vector<std::string> lines;
  FakeRegistry registry;
  FakeHttp http;
  ApoBodies bodies(processes, registry, http, runtime, {},
                   {nullptr, [&](std::string_view line) { lines.emplace_back(line); }});
  {
    ScopedEnv env(std::string(kConfigDirVariable), path_display(first.path()));
    EXPECT_EQ(bodies.verify_apo_installation(),
              app::json_result("{\"configDir\":\"" + in_json(path_display(first.path())) + "\"}"));
    const app::Outcome written = bodies.write_eq_config({true, EqPayload{EqPayload::Graphic{}}, QuickShaping{}});
    EXPECT_TRUE(written.is_error());
    EXPECT_NE(written.json.find("\"code\":\"notInstalled\""), std::string::npos) << written.json;
  }
  {
    ScopedEnv env(std::string(kConfigDirVariable), path_display(second.path()));
    const app::Outcome written =
        bodies.write_eq_config({false, EqPayload{EqPayload::Graphic{{{1000, 1}}}}, QuickShaping{}});
    EXPECT_EQ(written, app::json_result("{\"path\":\"" + in_json(path_display(second / "delta_game.txt")) +
                                        "\",\"preamp\":\"-inf dB\",\"filterCount\":1}"));
    const app::Outcome checked = bodies.check_equalizer_apo();
    EXPECT_FALSE(checked.is_error());
    EXPECT_NE(checked.json.find("\"includePresent\":true,\"includeInjected\":false"), std::string::npos);
    EXPECT_NE(checked.json.find("\"isElevated\":true"), std::string::npos);
  }
  EXPECT_TRUE(lines.empty());  // write_eq_config appends silently
}

// A binding job that fails in itself still answers the page.
TEST(ApoBodiesTest, ABindingJobThatThrowsAnswersSetupFailed) {
  FakeProcesses processes;
  app::AsyncRuntime runtime(1, 1);
  EqualizerApoParts parts;
  parts.own_exe = []() -> Expected<fs::path, int> { throw std::runtime_error("out of handles"); };
  FakeRegistry registry;
  FakeHttp http;
  ApoBodies bodies(processes, registry, http, runtime, {}, std::move(parts));
  std::promise<app::Outcome> answered;
  bodies.launch_device_selector(app::Completion(shell::Answer([&](shell::Reply reply) {
    answered.set_value(app::Outcome{reply.kind, reply.json});
  })));
  EXPECT_EQ(
      answered.get_future().get(),
      app::json_error("{\"code\":\"setupFailed\",\"message\":\"设备绑定任务异常结束：out of handles\",\"path\":null}"));
  EXPECT_TRUE(processes.calls().empty());
}

}  // namespace
}  // namespace zv::eqapo
