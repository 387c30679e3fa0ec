// The device binding as two real processes: the program itself in its
// finishing mode, started by a test elevator that runs it unelevated, and a
// fake DeviceSelector.exe (a shell script) that records where and how it was
// started, can remove the configuration folder, can wait to be released, and
// exits with a scripted code. The child finds Equalizer APO through a private
// file for the registry's machine hive, beside a private configuration home.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "apo_integration/device_binding.h"
#include "apo_integration/apo_bodies.h"
#include "apo_integration/eqapo_include.h"
#include "base/path_display.h"
#include "base/utf.h"
#include "eqapo_test_support.h"
#include "platform/fake/http/fake_http.h"
#include "platform/fake/registry/fake_registry.h"
#include "platform/fake/shell/fake_shell.h"
#include "platform/linux/process/posix_processes.h"
#include "platform/linux/registry/file_registry.h"
#include "registry_values.h"

// Runs the device binding with real child processes against an Equalizer APO installation laid out
// in a temporary folder. run_finishing_mode spawns the program directly and collects its exit code
// and error text, while launch takes the longer way through ApoBodies and TestElevator, which
// spawns the same program. The processes share state only through the environment and files: the
// registry file that names the installation, marker files beside the selector script, and
// config.txt. The variables and the registry entry therefore have to be in place before a child is
// started.
extern char** environ;

namespace zv::eqapo {
namespace {

namespace fs = std::filesystem;
using testing::in_json;
using testing::read_bytes;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_bytes;

// The built program under test. It is spawned directly by run_finishing_mode and handed to the
// bodies as their own executable by launch.
const fs::path kProgram = zv::build_paths::zorvelin_path;

// Tests steer the script by placing marker files in its folder before the start. The log is
// written first, so it exists even when the script then removes the configuration or waits. The
// pid file lets the fixture stop a script that is still waiting.
constexpr const char* kSelectorScript = R"SH(#!/bin/sh
here=$(dirname "$0")
{ echo "cwd=$(pwd)"; echo "argc=$#"; } > "$here/selector.log"
if [ -e "$here/remove-config" ]; then rm -rf "$here/config"; fi
if [ -e "$here/slow" ]; then
  echo $$ > "$here/selector.pid"
  while [ ! -e "$here/release" ]; do sleep 0.05; done
fi
code=0
if [ -e "$here/exit-code" ]; then code=$(cat "$here/exit-code"); fi
exit "$code"
)SH";

// write_bytes leaves the new file without the execute permission, so it is added here. Without it
// the script could not be started.
void put_selector(const fs::path& install) {
  write_bytes(install / "DeviceSelector.exe", kSelectorScript);
  fs::permissions(install / "DeviceSelector.exe", fs::perms::owner_all);
}

// Names an installation as Equalizer APO's installer does, in the machine hive of
// the registry whose files are given.
void put_install_path(FileRegistryPaths files, const fs::path& install) {
  // This registry lives only for the call. Other FileRegistry objects and the child processes see
  // the entry through the file it leaves on disk.
  FileRegistry registry(std::move(files));
  EXPECT_TRUE(registry.create_key(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO"));
  auto key = registry.open_key(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO", RegistryAccess::set_value);
  ASSERT_TRUE(key);
  // The value is stored as UTF-16 registry text, hence the conversion from the path's display
  // text.
  EXPECT_TRUE((*key)->set_value("InstallPath", test::reg_sz(utf8_to_utf16(path_display(install)))));
}

// An Equalizer APO installation and the registry entry that names it.
struct Machine {
  // Has to stay the first member: the paths below are built from it in declaration order, and it
  // is destroyed after them, taking the whole tree with it.
  TempFolder root;
  fs::path home = root / "home";                            // XDG_CONFIG_HOME of the child
  fs::path machine_store = root / "etc" / "registry.json";  // the child's machine hive
  fs::path install = root / "EqualizerAPO";
  fs::path config_dir = install / "config";
  fs::path config = config_dir / "config.txt";

  // Leaves config.txt out on purpose, so each test chooses whether the file is missing, filled or
  // a link.
  Machine() {
    fs::create_directories(config_dir);
    put_selector(install);
    put_install_path(registry_files(), install);
  }
  FileRegistryPaths registry_files() const {
    // The user's file and the machine file are separate. An installation counts only when it is
    // named in the last one, which the child is pointed to by ZV_REGISTRY_TEST_MACHINE_FILE.
    return {home / "zorvelin" / "registry.json", home / "autostart", machine_store};
  }
  // Gives an empty string when the selector never ran, because read_bytes reads nothing from a
  // missing file.
  std::string selector_log() const { return read_bytes(install / "selector.log"); }
};

// The environment of this process with some variables replaced or removed.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool changed = false;
    // The "=" is part of the comparison, so changing HOME would not also drop HOME_X. Matching
    // entries are left out here and added anew below, which keeps a name from appearing twice.
    for (const auto& [name, value] : changes) changed |= entry.rfind(name + "=", 0) == 0;
    if (!changed) out.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    // Nothing removes the variable, while an empty string keeps it set as "NAME=".
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

// exit_code stays -1 when the program could not be started or was ended by a signal, so it can't
// be mistaken for a real exit code.
struct Finished {
  int exit_code = -1;
  std::string stderr_text;
};

// Runs the program in its finishing mode and waits for it to end.
Finished run_finishing_mode(const Machine& m, std::optional<std::string> override_dir = std::nullopt) {
  // Without an override the variable is removed, so a value set where the tests are run does not
  // reach the child.
  std::vector<std::string> env = environment_with({{"XDG_CONFIG_HOME", path_display(m.home)},
                                                   {"ZV_REGISTRY_TEST_MACHINE_FILE", path_display(m.machine_store)},
                                                   {"ZORVELIN_APO_CONFIG_DIR", std::move(override_dir)}});
  // Holds pointers into the strings of `env`, which therefore must not change until the spawn is
  // done. posix_spawn finds the end of the array by its null pointer.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = kProgram.string(), flag = "--finish-apo-setup";
  // argv needs writable char pointers, which is why the program and the flag are copied into local
  // strings first.
  char* argv[] = {program.data(), flag.data(), nullptr};
  const fs::path err = m.root / "child-stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 goes to a file and not to a pipe, so the child can't block on a full pipe while
  // this process only waits for it.
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(started, 0);
  Finished f;
  int status = 0;
  // The status is decoded only for a child that was started, waited for and ended by itself.
  if (started == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) f.exit_code = WEXITSTATUS(status);
  // Read after the wait, when the child has written all its text.
  f.stderr_text = read_bytes(err);
  return f;
}

TEST(FinishingModeTest, CreatesAppendsOrLeavesConfigTxt) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  };
  // A new file gets CRLF, while an appended line takes the ending already in use, here LF.
  // "./delta_game.txt" counts as the same include. The UTF-16 text has 23 characters, so 46 bytes;
  // the explicit length is needed because a plain literal would end at the first NUL, after "I".
  const std::vector<Case> cases = {
      {"missing: created with CRLF", std::nullopt, "Include: delta_game.txt\r\n"},
      {"without the line: appended", "Preamp: 0 dB\n", "Preamp: 0 dB\nInclude: delta_game.txt\n"},
      {"with it: unchanged", "Include: ./delta_game.txt\r\nPreamp: 1 dB", "Include: ./delta_game.txt\r\nPreamp: 1 dB"},
      {"UTF-16 without a mark, with it: unchanged",
       std::string("I\0n\0c\0l\0u\0d\0e\0:\0 \0d\0e\0l\0t\0a\0_\0g\0a\0m\0e\0.\0t\0x\0t\0", 46),
       std::string("I\0n\0c\0l\0u\0d\0e\0:\0 \0d\0e\0l\0t\0a\0_\0g\0a\0m\0e\0.\0t\0x\0t\0", 46)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each case, so no config.txt or selector log carries over.
    Machine m;
    if (c.before) write_bytes(m.config, *c.before);
    const Finished f = run_finishing_mode(m);
    EXPECT_EQ(f.exit_code, 0) << f.stderr_text;
    EXPECT_EQ(f.stderr_text, "");
    EXPECT_EQ(read_bytes(m.config), c.after);
    // Started with no arguments, in its own folder.
    EXPECT_EQ(m.selector_log(), "cwd=" + m.install.string() + "\nargc=0\n");
  }
}

TEST(FinishingModeTest, FailuresEndWithOneAndTheirLine) {
  {
    SCOPED_TRACE("the selector removed the folder");
    Machine m;
    // The selector deletes the configuration folder while it runs, so the program has to look for
    // the folder again after the selector has ended.
    write_bytes(m.install / "remove-config", "");
    const Finished f = run_finishing_mode(m);
    EXPECT_EQ(f.exit_code, 1);
    EXPECT_EQ(f.stderr_text, "[澜岑] 完成设备绑定失败：设备绑定后未找到配置目录：" + path_display(m.config_dir) + "\n");
  }
  {
    SCOPED_TRACE("no selector");
    Machine m;
    fs::remove(m.install / "DeviceSelector.exe");
    const Finished f = run_finishing_mode(m);
    EXPECT_EQ(f.exit_code, 1);
    EXPECT_EQ(f.stderr_text,
              "[澜岑] 完成设备绑定失败：未找到设备选择器：" + path_display(m.install / "DeviceSelector.exe") + "\n");
    // A missing selector ends the run before config.txt is created.
    EXPECT_FALSE(fs::exists(m.config));
  }
  {
    SCOPED_TRACE("config.txt a link: never written through");
    Machine m;
    write_bytes(m.root / "elsewhere.txt", "keep\n");
    fs::create_symlink(m.root / "elsewhere.txt", m.config);
    const Finished f = run_finishing_mode(m);
    EXPECT_EQ(f.exit_code, 1);
    // Only the start of the line is compared, as the cause after it is left open here.
    EXPECT_EQ(f.stderr_text.rfind("[澜岑] 完成设备绑定失败：", 0), 0u) << f.stderr_text;
    EXPECT_EQ(read_bytes(m.root / "elsewhere.txt"), "keep\n");
  }
  {
    SCOPED_TRACE("config.txt past the cap: refused, unchanged");
    Machine m;
    // kConfigReadCap spaces and one line feed make the file exactly one byte longer than the cap.
    const std::string big = std::string(kConfigReadCap, ' ') + "\n";
    write_bytes(m.config, big);
    const Finished f = run_finishing_mode(m);
    EXPECT_EQ(f.exit_code, 1);
    EXPECT_NE(f.stderr_text.find(std::string(kTooLargeCause)), std::string::npos) << f.stderr_text;
    // Compared inside EXPECT_TRUE so that a mismatch does not print both large texts.
    EXPECT_TRUE(read_bytes(m.config) == big);
  }
  {
    SCOPED_TRACE("config.txt a dangling link: nothing made through it");
    Machine m;
    // Opening this name for writing in the usual way would follow the link and create its target.
    // The check on the target's path below shows that this did not happen.
    fs::create_symlink(m.root / "made-through-the-link.txt", m.config);
    const Finished f = run_finishing_mode(m);
    EXPECT_EQ(f.exit_code, 1);
    EXPECT_EQ(f.stderr_text.rfind("[澜岑] 完成设备绑定失败：无法读写 " + path_display(m.config) + "：", 0), 0u)
        << f.stderr_text;
    EXPECT_FALSE(fs::exists(m.root / "made-through-the-link.txt"));
  }
}

TEST(FinishingModeTest, TheSelectorsExitCodeDoesNotCount) {
  Machine m;
  // The script ends with 3, yet the program still adds the include and ends with 0.
  write_bytes(m.install / "exit-code", "3");
  const Finished f = run_finishing_mode(m);
  EXPECT_EQ(f.exit_code, 0) << f.stderr_text;
  EXPECT_EQ(read_bytes(m.config), "Include: delta_game.txt\r\n");
}

TEST(FinishingModeTest, IgnoresTheEnvironmentsFolder) {
  Machine m;
  TempFolder other;
  fs::create_directory(other / "config");
  // The other folder is a complete installation with a working selector, so a wrong choice would
  // show in its selector.log and its config.txt.
  put_selector(other.path());
  write_bytes(other / "config" / "config.txt", "Preamp: 0 dB\n");
  const Finished f = run_finishing_mode(m, path_display(other / "config"));
  EXPECT_EQ(f.exit_code, 0) << f.stderr_text;
  EXPECT_EQ(read_bytes(m.config), "Include: delta_game.txt\r\n");
  EXPECT_EQ(read_bytes(other / "config" / "config.txt"), "Preamp: 0 dB\n");
  EXPECT_FALSE(fs::exists(other / "selector.log"));
}

// The user's own registry file is written by any program of the user: an
// installation named in its machine hive is not the one whose selector runs.
TEST(FinishingModeTest, IgnoresAnInstallationNamedInTheUsersRegistryFile) {
  Machine m;
  TempFolder planted;
  fs::create_directory(planted / "config");
  put_selector(planted.path());
  write_bytes(planted / "config" / "config.txt", "Preamp: 0 dB\n");
  // The machine key and value, written in the user's file (the only file of this registry).
  const FileRegistryPaths files = m.registry_files();
  // The user's file is passed as the machine file too, which makes put_install_path write the
  // machine key there.
  put_install_path({files.user_store_file, files.autostart_folder, files.user_store_file}, planted.path());
  // Without this file the checks below would hold even if the program did read the user's file.
  ASSERT_TRUE(fs::exists(files.user_store_file));

  const Finished f = run_finishing_mode(m);
  EXPECT_EQ(f.exit_code, 0) << f.stderr_text;
  EXPECT_FALSE(fs::exists(planted / "selector.log"));
  EXPECT_EQ(read_bytes(planted / "config" / "config.txt"), "Preamp: 0 dB\n");
  EXPECT_EQ(m.selector_log(), "cwd=" + m.install.string() + "\nargc=0\n");
  EXPECT_EQ(read_bytes(m.config), "Include: delta_game.txt\r\n");
}

// Starts the "elevated" program unelevated and waits for it with the limit, as
// the consent prompt's adapter would; remembers a child it stopped waiting for.
class TestElevator final : public Processes {
 public:
  std::optional<fs::path> replace_program;  // run this instead of the program asked for
  // The child whose wait timed out, or 0 for none. It has not been reaped, so the test or TearDown
  // must wait for it and then not use the pid again.
  pid_t abandoned = 0;

  Expected<ProcessOutput, ProcessError> run_hidden(const fs::path& p, const std::vector<std::string>& a) override {
    // The calls other than run_elevated_and_wait and is_elevated go straight to the real adapter.
    return real_.run_hidden(p, a);
  }
  Expected<ProcessOutput, ProcessError> run_hidden_limited(const fs::path& p, const std::vector<std::string>& a,
                                                           std::uint32_t limit_ms) override {
    return real_.run_hidden_limited(p, a, limit_ms);
  }
  Expected<void, ProcessError> start_detached(const fs::path& p, const std::vector<std::string>& a,
                                              const DetachedStart& how) override {
    return real_.start_detached(p, a, how);
  }
  Expected<std::uint32_t, ProcessError> run_and_wait(const fs::path& p, const std::vector<std::string>& a,
                                                     const fs::path& w) override {
    return real_.run_and_wait(p, a, w);
  }
  Expected<std::uint32_t, ElevatedRunError> run_elevated_and_wait(const fs::path& program,
                                                                  const std::vector<std::string>& args,
                                                                  std::uint32_t limit_ms) override {
    std::string file = replace_program.value_or(program).string();
    // The first entry is the program itself, as argv expects. The pointers are taken only after
    // the arguments are added, since growing the vector can move its strings.
    std::vector<std::string> owned{file};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The child inherits this process's environment, which is how the fixture's ScopedEnv values
    // reach it. posix_spawn returns the error number itself, and that number is passed on as the
    // failure's code.
    if (const int e = posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv.data(), environ)) {
      return unexpected(ElevatedRunError{ElevatedRunFailure::start_failed, static_cast<std::uint32_t>(e)});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      // waitpid with WNOHANG gives 0 while the child runs. An end is looked for before the
      // deadline, so a child that finished just as time ran out still delivers its code. One ended
      // by a signal is reported as 128.
      if (done == pid) return static_cast<std::uint32_t>(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
      if (done < 0) return unexpected(ElevatedRunError{ElevatedRunFailure::wait_failed, 0});
      if (std::chrono::steady_clock::now() >= deadline) {
        // The child is left running and is not killed, so it can still finish its work after the
        // caller has been told of the timeout.
        abandoned = pid;
        return unexpected(ElevatedRunError{ElevatedRunFailure::timed_out, 0});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  Expected<void, ElevatedRunError> start_elevated(const fs::path& p, const std::vector<std::string>& a) override {
    return real_.start_elevated(p, a);
  }
  Expected<std::uint32_t, ElevatedRunError> run_elevated_in(const fs::path& p, const std::vector<std::string>& a,
                                                            const fs::path& w, bool wait) override {
    return real_.run_elevated_in(p, a, w, wait);
  }
  Expected<void, ProcessError> open_web_address(const std::string& url) override { return real_.open_web_address(url); }
  Expected<void, RevealError> reveal_file(const fs::path& file) override { return real_.reveal_file(file); }
  // Fixed, so the answer does not depend on the rights the tests are run with.
  bool is_elevated() override { return false; }

 private:
  PosixProcesses real_;
};

// launch_device_selector through the bodies, answered on the run time.
app::Outcome launch(TestElevator& elevator, Registry& registry, std::uint32_t limit_ms = kBindingWaitLimitMs) {
  // Declared before the bodies that use it, so it is destroyed after them.
  app::AsyncRuntime runtime(1, 1);
  EqualizerApoParts parts;
  // The running executable is the test binary, which is not the program to be started in finishing
  // mode, so the built program is named instead.
  parts.own_exe = [] { return Expected<fs::path, int>(kProgram); };
  parts.binding_wait_limit_ms = limit_ms;
  FakeHttp http;
  ApoBodies bodies(elevator, registry, http, runtime, {}, std::move(parts));
  std::promise<app::Outcome> answered;
  // The answer may come from another thread. The promise carries a copy of its kind and text over
  // to the waiting test.
  bodies.launch_device_selector(app::Completion(shell::Answer([&](shell::Reply reply) {
    answered.set_value(app::Outcome{reply.kind, reply.json});
  })));
  return answered.get_future().get();
}

class LaunchDeviceSelectorTest : public ::testing::Test {
 protected:
  // Nothing outlives the test: a waiting selector is released, an abandoned child stopped.
  void TearDown() override {
    // Written first, so that a script still in its loop can leave it. In tests without the "slow"
    // marker the file has no effect.
    write_bytes(m.install / "release", "");
    if (fs::exists(m.install / "selector.pid")) {
      const pid_t selector = std::stoi(read_bytes(m.install / "selector.pid"));
      if (selector > 0) ::kill(selector, SIGKILL);
    }
    if (elevator.abandoned > 0) {
      int status = 0;
      // A result of 0 means the child is still running, so it is stopped and then reaped. One that
      // has already ended is reaped by this very call.
      if (::waitpid(elevator.abandoned, &status, WNOHANG) == 0) {
        ::kill(elevator.abandoned, SIGKILL);
        ::waitpid(elevator.abandoned, &status, 0);
      }
    }
  }

  // Comes first because the members below read its paths. They are destroyed before it, so the
  // environment is restored before the folder is removed.
  Machine m;
  // The child finds the same installation through the same registry file.
  ScopedEnv home{"XDG_CONFIG_HOME", path_display(m.home)};
  ScopedEnv machine_hive{"ZV_REGISTRY_TEST_MACHINE_FILE", path_display(m.machine_store)};
  // Removed for this process and, through inheritance, for the child. A test that wants the
  // variable sets it again with a ScopedEnv of its own.
  ScopedEnv no_override{"ZORVELIN_APO_CONFIG_DIR", std::nullopt};
  FileRegistry registry{m.registry_files()};
  TestElevator elevator;
};

TEST_F(LaunchDeviceSelectorTest, Succeeds) {
  // The file uses CRLF and lacks the include, so the child has to append the line with CRLF as
  // well.
  write_bytes(m.config, "Preamp: 0 dB\r\n");
  const app::Outcome answer = launch(elevator, registry);
  EXPECT_EQ(answer,
            app::json_result("{\"configPath\":\"" + in_json(path_display(m.config)) + "\",\"includePresent\":true}"));
  EXPECT_EQ(read_bytes(m.config), "Preamp: 0 dB\r\nInclude: delta_game.txt\r\n");
}

// The elevated copy binds the registry's installation whatever the environment
// names; the answer judges that same folder, not the one the variable names.
TEST_F(LaunchDeviceSelectorTest, TheEnvironmentsFolderDoesNotSteerTheBinding) {
  write_bytes(m.config, "Preamp: 0 dB\r\n");
  TempFolder other;
  fs::create_directory(other / "config");
  put_selector(other.path());
  write_bytes(other / "config" / "config.txt", "Preamp: 1 dB\n");
  // Set in this process, so both the bodies that build the answer and the spawned child see it.
  ScopedEnv override_dir{"ZORVELIN_APO_CONFIG_DIR", path_display(other / "config")};
  const app::Outcome answer = launch(elevator, registry);
  EXPECT_EQ(answer,
            app::json_result("{\"configPath\":\"" + in_json(path_display(m.config)) + "\",\"includePresent\":true}"));
  EXPECT_EQ(read_bytes(m.config), "Preamp: 0 dB\r\nInclude: delta_game.txt\r\n");
  EXPECT_EQ(read_bytes(other / "config" / "config.txt"), "Preamp: 1 dB\n");
}

TEST_F(LaunchDeviceSelectorTest, TheChildsFailureIsSetupFailed) {
  // The child ends with 1 as its folder is gone. The answer carries a fixed general text and a
  // null path, not the child's own error line.
  write_bytes(m.install / "remove-config", "");
  const app::Outcome answer = launch(elevator, registry);
  EXPECT_EQ(answer, app::json_error("{\"code\":\"setupFailed\",\"message\":\"设备绑定或写入配置未完成。请重试，或检查 "
                                    "Equalizer APO 是否完整安装。\",\"path\":null}"));
}

TEST_F(LaunchDeviceSelectorTest, AChildThatWroteNothingIsPermissionDenied) {
  write_bytes(m.config, "Preamp: 0 dB\n");
  // This program ends with 0 and leaves config.txt alone. An exit code of 0 is not enough for
  // success: the include is still missing, which gives permissionDenied.
  elevator.replace_program = "/bin/true";
  const app::Outcome answer = launch(elevator, registry);
  EXPECT_TRUE(answer.is_error());
  EXPECT_NE(answer.json.find("\"code\":\"permissionDenied\""), std::string::npos) << answer.json;
  EXPECT_EQ(read_bytes(m.config), "Preamp: 0 dB\n");
}

TEST_F(LaunchDeviceSelectorTest, ASlowSelectorTimesOutAndTheChildFinishesLater) {
  write_bytes(m.install / "slow", "");
  // The script waits for a file that nobody has written yet, so the child can't end within the 200
  // ms.
  const app::Outcome answer = launch(elevator, registry, 200);
  EXPECT_EQ(answer, app::json_error("{\"code\":\"processTimeout\",\"message\":\"安装过程超时，请关闭安装程序后重试。\","
                                    "\"path\":\"" +
                                    in_json(path_display(kProgram)) + "\"}"));
  // Has to stop the test here: waitpid with 0 would wait for any child of the process group.
  ASSERT_GT(elevator.abandoned, 0);
  // The elevated copy keeps running; released, it finishes its own steps.
  write_bytes(m.install / "release", "");
  int status = 0;
  ASSERT_EQ(::waitpid(elevator.abandoned, &status, 0), elevator.abandoned);
  // The child has been reaped, so its pid is cleared to keep TearDown from waiting for it again.
  elevator.abandoned = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_bytes(m.config), "Include: delta_game.txt\r\n");
}

// The bundled selector is started in its own folder and left running.
TEST(OpenDeviceSelectorTest, StartsARealProgramWithoutWaiting) {
  TempFolder resources;
  // The folder is written under a temporary name and then renamed, so the polling test never reads
  // a half-written "started". The relative names work only if the script was started in its own
  // folder.
  write_bytes(resources / "DeviceSelector.exe", R"SH(#!/bin/sh
pwd > started.tmp && mv started.tmp started
while [ ! -e released ]; do sleep 0.05; done
echo done > finished
)SH");
  fs::permissions(resources / "DeviceSelector.exe", fs::perms::owner_all);
  PosixProcesses processes;
  app::AsyncRuntime runtime(1, 1);
  FakeRegistry registry;
  FakeHttp http;
  ApoBodies bodies(processes, registry, http, runtime);
  std::vector<std::string> shell_log;
  shell::fake::FakeApp app(shell::ShellContext{}, shell::fake::Registrations{}, shell_log);
  app.resource_folder = resources.path();
  // Answered while the selector still waits to be released.
  EXPECT_EQ(bodies.open_apo_device_selector(app), app::null_result());
  while (!fs::exists(resources / "started")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_bytes(resources / "started"), resources.path().string() + "\n");
  // The script can't write "finished" before "released" exists, so its absence shows that the call
  // returned while the program was still running.
  EXPECT_FALSE(fs::exists(resources / "finished"));
  write_bytes(resources / "released", "");
  while (!fs::exists(resources / "finished")) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  TempFolder empty;
  // A folder with the selector's name does not count as a selector and gives the same error as a
  // missing one.
  fs::create_directory(empty / "DeviceSelector.exe");
  app.resource_folder = empty.path();
  EXPECT_EQ(bodies.open_apo_device_selector(app), app::message_error("未找到 Equalizer APO Device Selector。"));
}

}  // namespace
}  // namespace zv::eqapo
