/*
 * Tests the device binding code with fake processes, a fake registry and temporary folders, so no
 * real consent prompt or selector appears. The work under test has two halves.
 * finish_device_selector_setup starts the program itself again, elevated, and then judges the
 * outcome by what config.txt holds. finish_apo_setup_mode is what that elevated copy does: it
 * takes the installation folder from the registry, runs the selector and adds the Include line.
 * The fakes' hooks decide how a run ends and calls() tells what was started; both carry over
 * within a test, so later steps build on earlier ones.
 */
#include "apo_integration/device_binding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "apo_integration/eqapo_config_dir.h"
#include "base/os_error.h"
#include "base/path_display.h"
#include "base/utf.h"
#include "eqapo_test_support.h"
#include "platform/fake/process/fake_processes.h"
#include "platform/fake/registry/fake_registry.h"

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#endif

namespace zv::eqapo {
namespace {

namespace fs = std::filesystem;
using testing::in_json;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

#ifdef _WIN32
// R is the root of an absolute path and S the separator, so one expectation serves both systems: R
// + "APO" + S + "config" is C:\APO\config on Windows and /APO/config elsewhere.
const std::string R = "C:\\", S = "\\";
#else
const std::string R = "/", S = "/";
#endif

TEST(DeviceSelectorPathTest, BesideTheConfigurationFolder) {
  // The default installation's, on every system (elsewhere the default text is one component without a parent).
  EXPECT_EQ(path_display(device_selector_path(default_config_dir())),
            "C:\\Program Files\\EqualizerAPO\\DeviceSelector.exe");
  // The last component is dropped and the selector's name takes its place: /APO/config gives
  // /APO/DeviceSelector.exe.
  EXPECT_EQ(path_display(device_selector_path(path_from_utf8(R + "APO" + S + "config"))),
            R + "APO" + S + "DeviceSelector.exe");
  // In std::filesystem a trailing separator adds an empty last component, so a single
  // parent_path() of /APO/config/ would give /APO/config. The answer must be the same as without
  // the separator.
  EXPECT_EQ(path_display(device_selector_path(path_from_utf8(R + "APO" + S + "config" + S))),
            R + "APO" + S + "DeviceSelector.exe");
  // No parent: the default installation's selector.
  for (const std::string& folder : {R, std::string("config")}) {
    // In std::filesystem a root is its own parent and a single name has an empty one, so neither
    // leads to a folder that could hold the selector.
    EXPECT_EQ(path_display(device_selector_path(path_from_utf8(folder))),
              "C:\\Program Files\\EqualizerAPO\\DeviceSelector.exe");
  }
}

TEST(ElevatedRunErrorTest, EveryFailureHasItsAnswer) {
  struct Case {
    ElevatedRunError error;
    const char* code;
    std::string message;
  };
  // Two pairs of failures share a code: start_failed and no_process_handle give elevationFailed,
  // wait_failed and exit_code_unreadable give installFailed, so the message has to tell them
  // apart. The system's number is shown for start_failed (1155), while the 6 of the last two rows
  // stays out of the text.
  const std::vector<Case> cases = {
      {{ElevatedRunFailure::cancelled, 1223}, "uacCancelled", "已取消管理员授权。安装需要管理员权限，请重试。"},
      {{ElevatedRunFailure::start_failed, 1155}, "elevationFailed", "无法启动安装程序（Windows 错误 1155）。"},
      {{ElevatedRunFailure::no_process_handle, 0}, "elevationFailed", "安装程序已启动，但无法获取进程句柄。"},
      {{ElevatedRunFailure::timed_out, 0}, "processTimeout", "安装过程超时，请关闭安装程序后重试。"},
      {{ElevatedRunFailure::wait_failed, 6}, "installFailed", "等待安装程序结束时失败。"},
      {{ElevatedRunFailure::exit_code_unreadable, 6}, "installFailed", "安装程序已结束，但无法读取退出状态。"},
  };
  // The program that was to run elevated is named in the error whatever the failure, a cancelled
  // prompt included.
  const fs::path program = path_from_utf8(R + "Programs" + S + "zorvelin.exe");
  for (const Case& c : cases) {
    const CommandError e = elevated_run_error(c.error, program);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.path, path_display(program));
  }
}

TEST(BundledSelectorTest, ARegularFileInTheResourceFolderThenTheDevelopmentFolder) {
  TempFolder resources, development;
  EXPECT_EQ(bundled_device_selector(resources.path(), development.path()), std::nullopt);
  fs::create_directory(resources / "DeviceSelector.exe");  // a folder of that name does not count
  EXPECT_EQ(bundled_device_selector(resources.path(), development.path()), std::nullopt);
  // The folder of that name is still in the resource folder here. It must not end the search,
  // which goes on to the development folder.
  write_bytes(development / "DeviceSelector.exe", "MZ");
  EXPECT_EQ(bundled_device_selector(resources.path(), development.path()), development / "DeviceSelector.exe");
  // Either folder may be unknown. With neither there is nothing to search, and the answer is the
  // same as for a search without a hit.
  EXPECT_EQ(bundled_device_selector(std::nullopt, std::nullopt), std::nullopt);
  // The folder has to go before a file can take its name. After that both places hold a selector,
  // and the one in the resource folder wins.
  fs::remove(resources / "DeviceSelector.exe");
  write_bytes(resources / "DeviceSelector.exe", "MZ");
  EXPECT_EQ(bundled_device_selector(resources.path(), development.path()), resources / "DeviceSelector.exe");
}

TEST(BundledSelectorTest, TheDevelopmentFolderIsSearchedInDebugBuildsOnly) {
#ifdef NDEBUG
  // NDEBUG is read when this test is compiled, so the expectation fits when the tested code is
  // built with the same setting.
  EXPECT_EQ(development_selector_dir(), std::nullopt);
#else
  EXPECT_NE(development_selector_dir(), std::nullopt);
#endif
}

TEST(OpenDeviceSelectorTest, StartsInItsOwnFolderOrSaysWhy) {
  TempFolder resources;
  // No file is written at this path: with fake processes the test needs just the name and its
  // parent folder.
  const fs::path selector = resources / "DeviceSelector.exe";
  FakeProcesses processes;
  ASSERT_TRUE(open_apo_device_selector(processes, selector));
  const auto calls = processes.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, FakeProcessCall::Operation::start_detached);
  EXPECT_EQ(calls[0].program, selector);
  EXPECT_TRUE(calls[0].args.empty());
  // The working folder is the selector's own parent, not the folder this program happens to run
  // in.
  EXPECT_EQ(calls[0].working_folder, resources.path());

  // Without a path nothing can be started, and the caller gets a message it can show.
  EXPECT_EQ(open_apo_device_selector(processes, std::nullopt).error(), "未找到 Equalizer APO Device Selector。");
  processes.on_start_detached = [](const FakeProcessCall&) -> Expected<void, ProcessError> {
    // Just the text is set here, not the number. The text comes back unchanged as the error of the
    // whole call.
    return unexpected(ProcessError{"Exec format error (os error 8)"});
  };
  EXPECT_EQ(open_apo_device_selector(processes, selector).error(), "Exec format error (os error 8)");

  // A selector that asks for administrator rights itself goes through the consent
  // prompt, still in its own folder.
  processes.on_start_detached = [](const FakeProcessCall&) -> Expected<void, ProcessError> {
    // 740 is Windows' ERROR_ELEVATION_REQUIRED. It is recognised by the number, not the text, and
    // leads to a second, elevated start instead of an error.
    return unexpected(ProcessError{"The requested operation requires elevation. (os error 740)", 740});
  };
  ASSERT_TRUE(open_apo_device_selector(processes, selector));
  // The refused start and the elevated one are separate calls, so the last one is looked at. The
  // record is copied and stays valid after this statement.
  const auto elevated = processes.calls().back();
  EXPECT_EQ(elevated.operation, FakeProcessCall::Operation::run_elevated_in);
  EXPECT_EQ(elevated.program, selector);
  EXPECT_TRUE(elevated.args.empty());
  EXPECT_EQ(elevated.working_folder, resources.path());
  // The elevated start does not wait for the selector to close, so opening it does not hold up the
  // caller.
  EXPECT_FALSE(elevated.wait);
}

// The first copy's half, with the elevated copy played by the fake.
class FinishSetupTest : public ::testing::Test {
 protected:
  // Builds a sound installation: the config folder with the selector beside it. config.txt is left
  // out on purpose, so a test that needs one writes it itself or lets elevated_copy_ do so.
  void SetUp() override {
    config_dir_ = install_ / "config";
    fs::create_directory(config_dir_);
    write_bytes(install_ / "DeviceSelector.exe", "MZ");
    // The hook reads elevated_copy_ and exit_code_ when it is called, not when it is set, so a
    // test may change both after SetUp. An empty std::function throws when called, hence the
    // check.
    processes_.on_run_elevated_and_wait = [this](const FakeProcessCall&) -> Expected<std::uint32_t, ElevatedRunError> {
      if (elevated_copy_) elevated_copy_();
      return exit_code_;
    };
  }

  // own is the path of the running program, or the system's error number when it could not be
  // found. The default path need not exist, since the fake runs nothing.
  Expected<DeviceBindingResult, CommandError> finish(Expected<fs::path, int> own = fs::path("/opt/zorvelin/zorvelin")) {
    return finish_device_selector_setup(processes_, config_dir_, own, 1234);
  }

  TempFolder install_;
  fs::path config_dir_;
  FakeProcesses processes_;
  // What the elevated copy does to the disk before it exits; left empty, it changes nothing.
  std::function<void()> elevated_copy_;
  std::uint32_t exit_code_ = 0;
};

// The bytes C4 E3 are not valid UTF-8. The Include line on the next line is plain ASCII and must
// still be found.
TEST_F(FinishSetupTest, SucceedsWhenTheElevatedCopyLeftTheLine) {
  // A legacy code page in config.txt is no reason to fail.
  elevated_copy_ = [this] { write_bytes(config_dir_ / "config.txt", "# \xC4\xE3\r\nInclude: delta_game.txt\r\n"); };
  auto done = finish();
  ASSERT_TRUE(done) << done.error().message;
  // includePresent comes from reading config.txt after the run; the exit code alone would not show
  // that the line was written.
  EXPECT_EQ(serialize_device_binding_result(*done),
            "{\"configPath\":\"" + in_json(path_display(config_dir_ / "config.txt")) + "\",\"includePresent\":true}");
  const auto calls = processes_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, FakeProcessCall::Operation::run_elevated_and_wait);
  EXPECT_EQ(calls[0].program, fs::path("/opt/zorvelin/zorvelin"));
  // The switch is the sole argument: no folder is handed over, so the elevated copy has to find
  // the installation itself, which finish_apo_setup_mode does through the registry.
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"--finish-apo-setup"});
  EXPECT_EQ(calls[0].limit_ms, 1234u);
}

// The blocks share one fixture and run in order, each starting from the files and hooks the
// previous one left. Moving a block can change which failure is reported.
TEST_F(FinishSetupTest, Failures) {
  const std::string config = path_display(config_dir_ / "config.txt");
  const std::string selector = path_display(install_ / "DeviceSelector.exe");
  {
    SCOPED_TRACE("exit 0 without the line");
    // elevated_copy_ is empty, so the run exits with 0 and leaves this text as it is. An exit code
    // of 0 is not believed without the line, and the lack of it is taken as a refused write.
    write_bytes(config_dir_ / "config.txt", "Preamp: 0 dB\n");
    auto e = finish();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(),
              command_error("permissionDenied", "设备选择器已关闭，但无法写入 " + config + "。请以管理员身份运行澜岑。",
                            config_dir_ / "config.txt"));
  }
  {
    SCOPED_TRACE("exit 0 without config.txt");
    // Again the run exits with 0, but a config.txt that is absent is told apart from one that
    // lacks the line.
    fs::remove(config_dir_ / "config.txt");
    auto e = finish();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().code, "notFound");
    EXPECT_EQ(e.error().path, config);
  }
  {
    SCOPED_TRACE("a non-zero exit");
    // config.txt is still missing from the block before, yet the answer is setupFailed and not
    // notFound: a non-zero exit is judged before the file is looked at.
    exit_code_ = 1;
    auto e = finish();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(),
              command_error("setupFailed", "设备绑定或写入配置未完成。请重试，或检查 Equalizer APO 是否完整安装。"));
    exit_code_ = 0;
  }
  {
    SCOPED_TRACE("the elevated run's own failure");
    // Replaces the hook from SetUp for the rest of the test, so exit_code_ has no effect from here
    // on.
    processes_.on_run_elevated_and_wait = [](const FakeProcessCall&) -> Expected<std::uint32_t, ElevatedRunError> {
      return unexpected(ElevatedRunError{ElevatedRunFailure::cancelled, 1223});
    };
    auto e = finish();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().code, "uacCancelled");
    // The failed run names the program that was to be elevated, not config.txt.
    EXPECT_EQ(e.error().path, path_display(fs::path("/opt/zorvelin/zorvelin")));
  }
  // The count is taken once the runs that do reach the fake are done; the blocks below must not
  // add to it.
  const std::size_t runs = processes_.calls().size();
  {
    SCOPED_TRACE("own path unavailable");
    // The 2 takes the place of the program's path and comes back as the system's text for that
    // number.
    auto e = finish(unexpected(2));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), command_error("setupFailed", "无法定位澜岑程序：" + os_error_text(2)));
  }
  {
    SCOPED_TRACE("no selector, or a folder of that name");
    // The fake would still answer cancelled. That the error names the selector instead shows it is
    // looked for before the elevated run.
    fs::remove(install_ / "DeviceSelector.exe");
    auto missing = finish();
    fs::create_directory(install_ / "DeviceSelector.exe");
    auto folder = finish();
    for (const auto& e : {missing, folder}) {
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error(),
                command_error("setupFailed", "未找到设备选择器：" + selector, install_ / "DeviceSelector.exe"));
    }
  }
  EXPECT_EQ(processes_.calls().size(), runs);  // nothing started without a selector or own path
}

// A registry whose "InstallPath" is the given text.
void put_install_path(FakeRegistry& registry, const std::string& text) {
  registry.add_key(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO");
  // The value is built as the registry stores a string, in UTF-16 with the low byte first: "A"
  // (0x0041) becomes 41 00. No closing NUL is added, so the reader must take the end of the data
  // as the end of the text.
  RegistryValue value{RegistryValueType::string, {}};
  for (char16_t unit : utf8_to_utf16(text)) {
    value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  registry.put(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO", "InstallPath", value);
}

// The elevated copy's steps with the selector played by the fake.
TEST(FinishModeStepsTest, WithAFakeSelector) {
#ifndef _WIN32
  // The files of the temporary folder belong to whoever runs the test. Without root the selector
  // would count as another user's and be refused before the fake is asked.
  if (::geteuid() != 0) GTEST_SKIP() << "the selector runs only when the administrator owns it";
#endif
  TempFolder install;
  const fs::path config_dir = install / "config";
  fs::create_directory(config_dir);
  write_bytes(install / "DeviceSelector.exe", "MZ");
  FakeRegistry registry;
  // The quotes are part of the stored text. If they were kept, the path would begin with a quote
  // and would no longer be absolute.
  put_install_path(registry, "\"" + path_display(install.path()) + "\"");
  FakeProcesses processes;
  // The selector exits with 3 and the mode below must still return 0: its exit code does not
  // count, just that it ran and that the line could be written.
  processes.on_run_and_wait = [](const FakeProcessCall&) -> Expected<std::uint32_t, ProcessError> { return 3u; };
  std::vector<std::string> lines;
  // Stands in for standard error. It holds lines by reference, so clearing lines between runs is
  // enough to use it again.
  const ErrorLine line = [&](std::string_view text) { lines.emplace_back(text); };

  ASSERT_EQ(finish_apo_setup_mode(registry, processes, line), 0) << (lines.empty() ? "" : lines[0]);
  // config.txt did not exist before. It is created with nothing but the line, ended by CR LF.
  EXPECT_EQ(read_bytes(config_dir / "config.txt"), "Include: delta_game.txt\r\n");
  const auto calls = processes.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, install / "DeviceSelector.exe");
  EXPECT_TRUE(calls[0].args.empty());
  EXPECT_EQ(calls[0].working_folder, install.path());

  // A selector that cannot be started or waited for gives the file error for its
  // path; only the message reaches standard error.
  const std::string shown = path_display(install / "DeviceSelector.exe");
#ifdef _WIN32
  // The same refusal has another number on each system; its text is looked up from the number, so
  // the expected line fits both.
  const int refused = 5;  // ERROR_ACCESS_DENIED
#else
  const int refused = 13;  // EACCES
#endif
  struct Failure {
    ProcessError error;
    std::string line;
  };
  // The number chooses the sentence: a refusal asks for administrator rights, 2 says not found,
  // and others, 0 among them, give the general read or write error. The text of the cause is
  // passed on as it came, as the last row shows with words that are no system message.
  const std::vector<Failure> failures = {
      {{os_error_text(refused), refused},
       "无法写入 " + shown + "：" + os_error_text(refused) + "。请以管理员身份运行澜岑。"},
      {{os_error_text(2), 2}, "未找到 " + shown + "：" + os_error_text(2)},
      {{os_error_text(8), 8}, "无法读写 " + shown + "：" + os_error_text(8)},
      {{"the wait broke off", 0}, "无法读写 " + shown + "：the wait broke off"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.line);
    // The sink adds to lines, so the previous case's message would still be there and the
    // comparison with a single line would fail.
    lines.clear();
    processes.on_run_and_wait = [&](const FakeProcessCall&) -> Expected<std::uint32_t, ProcessError> {
      return unexpected(f.error);
    };
    EXPECT_EQ(finish_apo_setup_mode(registry, processes, line), 1);
    EXPECT_EQ(lines, std::vector<std::string>{"[澜岑] 完成设备绑定失败：" + f.line});
  }
}

#ifndef _WIN32
struct FinishRun {
  // The mode is expected to return 0 or 1, so -1 could not be mistaken for an answer.
  int code = -1;
  std::vector<std::string> lines;
};

// The finishing mode for the installation folder, its selector played by a fake that exits with 0.
FinishRun finish_with_fake_selector(const fs::path& install, FakeProcesses& processes) {
  FakeRegistry registry;
  // Stored without quotes this time, the other form a registry text may have.
  put_install_path(registry, path_display(install));
  // Replaces any run_and_wait hook the caller has set. The fake itself belongs to the caller, who
  // reads its calls afterwards.
  processes.on_run_and_wait = [](const FakeProcessCall&) -> Expected<std::uint32_t, ProcessError> { return 0u; };
  FinishRun run;
  const ErrorLine line = [&run](std::string_view text) { run.lines.emplace_back(text); };
  run.code = finish_apo_setup_mode(registry, processes, line);
  return run;
}

// The selector runs with administrator rights: only a program that the
// administrator owns, in folders no one else may change, is run (its links
// resolved); anything else is refused before it starts and nothing is written.
TEST(FinishModeStepsTest, OnlyAProgramOfTheAdministratorsRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the installation";
  // prepare spoils one thing in an otherwise sound installation; runs tells whether the selector
  // may still start.
  struct Case {
    const char* name;
    std::function<void(const fs::path& install)> prepare;
    bool runs;
  };
  // The first row changes nothing. It shows that the refusals below come from what prepare did and
  // not from the setup. The number 54321 merely has to differ from root's 0: chown takes an id
  // that no account has.
  const Case cases[] = {
      {"the administrator's", [](const fs::path&) {}, true},
      {"the selector is another user's",
       [](const fs::path& install) { ASSERT_EQ(::chown((install / "DeviceSelector.exe").c_str(), 54321, 54321), 0); },
       false},
      {"the selector is writable by others",
       [](const fs::path& install) { fs::permissions(install / "DeviceSelector.exe", fs::perms::all); }, false},
      {"its folder is writable by the group",
       [](const fs::path& install) {
         // The selector itself is untouched, but whoever may write to a folder can replace the
         // files in it. perm_options::add keeps the other bits; without it the folder would be
         // left with group write alone.
         fs::permissions(install, fs::perms::group_write, std::filesystem::perm_options::add);
       },
       false},
      {"its folder is another user's",
       [](const fs::path& install) { ASSERT_EQ(::chown(install.c_str(), 54321, 54321), 0); }, false},
      {"a link to a program of another user's",
       [](const fs::path& install) {
         // Just the folder "user" changes hands. The moved file still belongs to root, and so does
         // the installation folder, so the refusal depends on resolving the link and looking at
         // the folders of its target.
         fs::create_directories(install / "user");
         fs::rename(install / "DeviceSelector.exe", install / "user" / "Selector.exe");
         ASSERT_EQ(::chown((install / "user").c_str(), 54321, 54321), 0);
         fs::create_symlink(install / "user" / "Selector.exe", install / "DeviceSelector.exe");
       },
       false},
  };
  // Each case gets its own installation, since a changed owner or mode would spoil the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder install;
    fs::create_directory(install / "config");
    write_bytes(install / "DeviceSelector.exe", "MZ");
    // An ASSERT inside prepare leaves just the lambda. A chown that fails is recorded, and the
    // case goes on.
    c.prepare(install.path());
    FakeProcesses processes;
    const FinishRun run = finish_with_fake_selector(install.path(), processes);
    if (c.runs) {
      EXPECT_EQ(run.code, 0);
      EXPECT_EQ(processes.calls().size(), 1u);
      continue;
    }
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(processes.calls().empty());
    // The absence of config.txt shows that a refusal ends the mode before the configuration is
    // touched.
    EXPECT_FALSE(fs::exists(install / "config" / "config.txt"));
    // The message names the selector by its place in the installation, also when that is a link,
    // and gives EACCES as the cause.
    EXPECT_EQ(run.lines, std::vector<std::string>{"[澜岑] 完成设备绑定失败：拒绝以管理员身份运行设备选择器：" +
                                                  path_display(install / "DeviceSelector.exe") + "（" +
                                                  os_error_text(EACCES) + "）"});
  }
}

// A link at the configuration folder's name is not followed: nothing is
// written where it leads.
TEST(FinishModeStepsTest, AConfigurationFolderThatIsALinkIsNotWritten) {
  TempFolder install;
  fs::create_directory(install / "elsewhere");
  // The link leads to an existing folder, so if it were followed, config.txt would turn up in
  // "elsewhere".
  fs::create_directory_symlink(install / "elsewhere", install / "config");
  write_bytes(install / "DeviceSelector.exe", "MZ");
  FakeProcesses processes;
  const FinishRun run = finish_with_fake_selector(install.path(), processes);
  EXPECT_EQ(run.code, 1);
  EXPECT_FALSE(fs::exists(install / "elsewhere" / "config.txt"));
  // The link is reported as a configuration folder that was not found, under its own name and not
  // its target's.
  EXPECT_EQ(run.lines, std::vector<std::string>{"[澜岑] 完成设备绑定失败：设备绑定后未找到配置目录：" +
                                                path_display(install / "config")});
}

// Reached through the opened folder, config.txt is still named by its own path.
TEST(FinishModeStepsTest, AnErrorInTheConfigurationFolderNamesItsOwnPath) {
  TempFolder install;
  fs::create_directory(install / "config");
  write_bytes(install / "elsewhere.txt", "");
  // Here the folder is real and config.txt is the link. The file it leads to must stay as it is.
  fs::create_symlink(install / "elsewhere.txt", install / "config" / "config.txt");
  write_bytes(install / "DeviceSelector.exe", "MZ");
  FakeProcesses processes;
  const FinishRun run = finish_with_fake_selector(install.path(), processes);
  EXPECT_EQ(run.code, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  // Just the path is looked for, so the wording around it and the cause may change without
  // breaking the test.
  EXPECT_NE(run.lines[0].find(path_display(install / "config" / "config.txt")), std::string::npos) << run.lines[0];
  // On Linux a file reached through an open folder can go by a name under /proc, such as
  // /proc/self/fd/5/config.txt, which would tell the user nothing.
  EXPECT_EQ(run.lines[0].find("/proc/"), std::string::npos) << run.lines[0];
  // The target was empty to begin with, so an appended line would show.
  EXPECT_EQ(read_bytes(install / "elsewhere.txt"), "");
}
#endif

// A relative installation folder would be found from wherever the elevated
// copy was started: it is refused even when a selector is there.
TEST(FinishModeStepsTest, ARelativeFolderIsRefused) {
  // The folder is made in the current folder of the test, and the clock's count keeps its name
  // apart from those of other runs.
  const fs::path install =
      "zv-relative-apo-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  // Removes the folder when the test ends, by whatever way. It is set up before the folder is
  // created, so a failure halfway is cleaned up too. The error_code form keeps remove_all from
  // throwing inside the destructor.
  struct Remove {
    fs::path folder;
    ~Remove() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } remove{install};
  fs::create_directories(install / "config");
  write_bytes(install / "DeviceSelector.exe", "MZ");
  FakeRegistry registry;
  put_install_path(registry, path_display(install));
  FakeProcesses processes;
  std::vector<std::string> lines;
  const ErrorLine line = [&](std::string_view text) { lines.emplace_back(text); };

  // The folder, its config and the selector are all there from the current folder, so the refusal
  // can come from nothing but the relative path.
  EXPECT_EQ(finish_apo_setup_mode(registry, processes, line), 1);
  EXPECT_TRUE(processes.calls().empty());
  EXPECT_FALSE(fs::exists(install / "config" / "config.txt"));
  // The answer is the one for a missing selector, with the relative path shown as it was given.
  EXPECT_EQ(lines, std::vector<std::string>{"[澜岑] 完成设备绑定失败：未找到设备选择器：" +
                                            path_display(install / "DeviceSelector.exe")});
}

}  // namespace
}  // namespace zv::eqapo
