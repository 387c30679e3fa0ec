/*
 * Tests the care of config.txt and the bodies that answer the page with it. check_equalizer_apo
 * looks at a real temporary folder whose config.txt changes from block to block, and appends the
 * Include line where it is missing and the file can be read. verify_apo_installation asks just
 * whether the folder is there. EqualizerApoBodies puts both behind calls that find the folder anew
 * and turn results and failures into JSON, a job that throws included.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "apo_integration/eqapo_bodies.h"
#include "apo_integration/eqapo_config_commands.h"
#include "apo_integration/eqapo_config_dir.h"
#include "apo_integration/eqapo_include.h"
#include "base/path_display.h"
#include "eqapo_test_support.h"
#include "platform/fake/process/fake_processes.h"
#include "platform/fake/registry/fake_registry.h"
#include "records/apo_results.h"

namespace zv::eqapo {
namespace {

namespace fs = std::filesystem;
using testing::in_json;
using testing::read_bytes;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_bytes;

// The result of one check together with the lines it reported on the way.
struct Check {
  ApoCheckResult result;
  std::vector<std::string> lines;
};

// elevated is handed in and comes back as isElevated, so a test can choose it without the rights
// themselves.
Check check(const fs::path& dir, bool elevated = false) {
  Check c;
  c.result = check_equalizer_apo(dir, elevated, [&](std::string_view line) { c.lines.emplace_back(line); });
  return c;
}

// The blocks share one folder and depend on their order: "with the line" needs the file the block
// before it appended to, and several others remove their config.txt so that the next can start
// without one.
TEST(CheckEqualizerApoTest, Outcomes) {
  TempFolder root;
  const fs::path dir = root / "config";
  const std::string config = path_display(dir / "config.txt");
  {
    SCOPED_TRACE("no folder");
    const Check c = check(dir, true);
    // The whole JSON is compared once, which fixes the names and the order of the fields; later
    // blocks look at single fields. A missing folder is no error: the paths are filled in and
    // error stays null.
    EXPECT_EQ(serialize_apo_check_result(c.result),
              "{\"configPath\":\"" + in_json(config) + "\",\"configDir\":\"" + in_json(path_display(dir)) +
                  "\",\"configDirExists\":false,\"configExists\":false,\"deltaGamePath\":\"" +
                  in_json(path_display(dir / "delta_game.txt")) +
                  "\",\"includePresent\":false,\"includeInjected\":false,\"permissionDenied\":false,"
                  "\"isElevated\":true,\"error\":null}");
    EXPECT_TRUE(c.lines.empty());
  }
  fs::create_directory(dir);
  {
    SCOPED_TRACE("folder without config.txt");
    const Check c = check(dir);
    EXPECT_TRUE(c.result.config_dir_exists);
    EXPECT_FALSE(c.result.config_exists);
    EXPECT_FALSE(c.result.error);
    // A check does not create config.txt; it appends to one that exists.
    EXPECT_FALSE(fs::exists(dir / "config.txt"));
  }
  {
    SCOPED_TRACE("config.txt a folder");
    // A folder of that name counts as no config.txt at all, without an error.
    fs::create_directory(dir / "config.txt");
    const Check c = check(dir);
    EXPECT_FALSE(c.result.config_exists);
    EXPECT_FALSE(c.result.include_present);
    EXPECT_FALSE(c.result.error);
    fs::remove(dir / "config.txt");
  }
  {
    SCOPED_TRACE("without the line: appended and said so");
    write_bytes(dir / "config.txt", "Preamp: 0 dB\n");
    const Check c = check(dir);
    EXPECT_TRUE(c.result.config_exists);
    // include_present describes the file after the check and include_injected says that this very
    // check added the line, so both are true here.
    EXPECT_TRUE(c.result.include_present);
    EXPECT_TRUE(c.result.include_injected);
    EXPECT_FALSE(c.result.error);
    EXPECT_EQ(c.lines, std::vector<std::string>{"[澜岑] 已向 " + config + " 追加 Include: delta_game.txt"});
    // The appended line ends in LF like the line before it. Mixing in CR LF would change the style
    // of the user's file.
    EXPECT_EQ(read_bytes(dir / "config.txt"), "Preamp: 0 dB\nInclude: delta_game.txt\n");
    EXPECT_FALSE(fs::exists(dir / "delta_game.txt"));
  }
  {
    SCOPED_TRACE("with the line: nothing to say");
    // The same file again: the line added above is found, so a repeated check does not add a
    // second one.
    const Check c = check(dir);
    EXPECT_TRUE(c.result.include_present);
    EXPECT_FALSE(c.result.include_injected);
    EXPECT_TRUE(c.lines.empty());
  }
  {
    SCOPED_TRACE("UTF-16: reported, not appended");
    // The length is given because the text contains a NUL, where the constructor without a length
    // would stop after three bytes. FF FE marks little-endian UTF-16 and 50 00 is "P"; a line
    // appended as single bytes would not be readable in such a file.
    const std::string utf16("\xFF\xFEP\0", 4);
    write_bytes(dir / "config.txt", utf16);
    const Check c = check(dir);
    EXPECT_TRUE(c.result.config_exists);
    EXPECT_FALSE(c.result.include_present);
    EXPECT_FALSE(c.result.include_injected);
    EXPECT_FALSE(c.result.permission_denied);
    ASSERT_TRUE(c.result.error);
    // rfind with position 0 asks whether the text starts with this, which leaves the cause after
    // it open.
    EXPECT_EQ(c.result.error->rfind("无法读写 " + config + "：", 0), 0u) << *c.result.error;
    EXPECT_EQ(c.lines, std::vector<std::string>{"[澜岑] 无法准备 " + config + "：" + *c.result.error});
    EXPECT_EQ(read_bytes(dir / "config.txt"), utf16);
    fs::remove(dir / "config.txt");
  }
  {
    SCOPED_TRACE("past the cap: reported, not appended");
    // kConfigReadCap blanks and a newline make one byte more than the cap. A file that is not read
    // to its end cannot be said to lack the line, so nothing is appended.
    const std::string big = std::string(kConfigReadCap, ' ') + "\n";
    write_bytes(dir / "config.txt", big);
    const Check c = check(dir);
    EXPECT_TRUE(c.result.config_exists);
    EXPECT_FALSE(c.result.include_present);
    ASSERT_TRUE(c.result.error);
    EXPECT_NE(c.result.error->find(std::string(kTooLargeCause)), std::string::npos) << *c.result.error;
    // Compared outside EXPECT_EQ, so that a failure does not print the whole content.
    EXPECT_TRUE(read_bytes(dir / "config.txt") == big);
    fs::remove(dir / "config.txt");
  }
#ifndef _WIN32
  {
    SCOPED_TRACE("config.txt cannot be examined (a link to itself)");
    // Resolving the link never ends, so the system gives up with an error. Whether config.txt
    // exists cannot be told: it counts as not existing, and error carries the reason.
    fs::create_symlink(dir / "config.txt", dir / "config.txt");
    const Check c = check(dir);
    EXPECT_TRUE(c.result.config_dir_exists);
    EXPECT_FALSE(c.result.config_exists);
    EXPECT_FALSE(c.result.include_present);
    EXPECT_FALSE(c.result.include_injected);
    EXPECT_FALSE(c.result.permission_denied);
    ASSERT_TRUE(c.result.error);
    EXPECT_EQ(*c.result.error,
              command_error_from_io(std::make_error_code(std::errc::too_many_symbolic_link_levels), dir / "config.txt")
                  .message);
    // Unlike the UTF-16 case, no line is reported; the failure is in the result alone.
    EXPECT_TRUE(c.lines.empty());
  }
#endif
}

TEST(VerifyApoInstallationTest, Outcomes) {
  TempFolder root;
  // The folder need not be called config nor hold a config.txt; that it exists is enough.
  auto found = verify_apo_installation(root.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->config_dir, path_display(root.path()));
  for (const fs::path& missing : {root / "absent", root / "a-file"}) {
    // The second path needs this file: a regular file where the folder should be is answered like
    // a missing folder. The first path stays absent in both turns.
    write_bytes(root / "a-file", "");
    auto not_there = verify_apo_installation(missing);
    ASSERT_FALSE(not_there);
    EXPECT_EQ(serialize_command_error(not_there.error()),
              "{\"code\":\"notInstalled\",\"message\":\"尚未检测到 Equalizer APO 配置目录 " +
                  in_json(path_display(missing)) + "。请完成安装向导并点击「完成」，然后重试。\",\"path\":\"" +
                  in_json(path_display(missing)) + "\"}");
  }
}

// The bodies take their folder from the environment's override on every call.
TEST(EqualizerApoBodiesTest, AnswerFromTheFolderOfEachCall) {
  TempFolder first, second;
  write_bytes(second / "config.txt", "");
  FakeProcesses processes;
  // The bodies ask the processes for the elevation, which shows as isElevated in the last block.
  processes.elevated = true;
  app::AsyncRuntime runtime(1, 1);
  std::vector<std::string> lines;
  FakeRegistry registry;
  // One object serves both blocks, so a folder remembered from the first call would give wrong
  // paths in the second block.
  EqualizerApoBodies bodies(processes, registry, runtime,
                            {nullptr, [&](std::string_view line) { lines.emplace_back(line); }});
  {
    ScopedEnv env(std::string(kConfigDirVariable), path_display(first.path()));
    EXPECT_EQ(bodies.verify_apo_installation(),
              app::json_result("{\"configDir\":\"" + in_json(path_display(first.path())) + "\"}"));
    // The folder that verify_apo_installation has just accepted is notInstalled for writing, as it
    // holds no config.txt.
    const app::Outcome written = bodies.write_eq_config({true, EqPayload{EqPayload::Graphic{}}, QuickShaping{}});
    EXPECT_TRUE(written.is_error());
    EXPECT_NE(written.json.find("\"code\":\"notInstalled\""), std::string::npos) << written.json;
  }
  {
    ScopedEnv env(std::string(kConfigDirVariable), path_display(second.path()));
    // The settings go to delta_game.txt, the file the Include line names. The path in the answer
    // is that file's, not config.txt's.
    const app::Outcome written =
        bodies.write_eq_config({false, EqPayload{EqPayload::Graphic{{{1000, 1}}}}, QuickShaping{}});
    EXPECT_EQ(written, app::json_result("{\"path\":\"" + in_json(path_display(second / "delta_game.txt")) +
                                        "\",\"preamp\":\"-inf dB\",\"filterCount\":1}"));
    const app::Outcome checked = bodies.check_equalizer_apo();
    EXPECT_FALSE(checked.is_error());
    // config.txt was empty at the start, and this check finds the line without adding it: the
    // write before it had already put it there.
    EXPECT_NE(checked.json.find("\"includePresent\":true,\"includeInjected\":false"), std::string::npos);
    EXPECT_NE(checked.json.find("\"isElevated\":true"), std::string::npos);
  }
  EXPECT_TRUE(lines.empty());  // write_eq_config appends silently
}

// A binding job that fails in itself still answers the page.
TEST(EqualizerApoBodiesTest, ABindingJobThatThrowsAnswersSetupFailed) {
  FakeProcesses processes;
  app::AsyncRuntime runtime(1, 1);
  EqualizerApoParts parts;
  // A missing path would come back as an int. An exception goes past that route and has to be
  // caught around the job as a whole.
  parts.own_exe = []() -> Expected<fs::path, int> { throw std::runtime_error("out of handles"); };
  FakeRegistry registry;
  EqualizerApoBodies bodies(processes, registry, runtime, std::move(parts));
  // The answer may come from another thread, so it is handed over through a promise. A second
  // set_value would throw, so the job has to answer just once.
  std::promise<app::Outcome> answered;
  bodies.launch_device_selector(app::Completion(shell::Answer([&](shell::Reply reply) {
    answered.set_value(app::Outcome{reply.kind, reply.json});
  })));
  // get() waits until the answer is there; a job that ended without one would leave the test
  // hanging here. The exception's own text ends up in the message.
  EXPECT_EQ(
      answered.get_future().get(),
      app::json_error("{\"code\":\"setupFailed\",\"message\":\"设备绑定任务异常结束：out of handles\",\"path\":null}"));
  EXPECT_TRUE(processes.calls().empty());
}

}  // namespace
}  // namespace zv::eqapo
