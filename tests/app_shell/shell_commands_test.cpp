/*
 * Checks the commands that read and write the autostart setting, open the update page and restart
 * the program with elevated rights. The command object gets a fake registry, fake processes and a
 * function that returns the program's path, so each failure can be caused on purpose. Answers are
 * compared as whole results, which fixes the exact texts and JSON the page receives. For the
 * restart, a recording app and the process hook write to one log, because there the order of steps
 * is the rule being tested.
 */
#include "build_paths.h"
#include "app_shell/shell_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "base/os_error.h"
#include "platform/fake/process/fake_processes.h"
#include "platform/fake/registry/fake_registry.h"
#include "registry_values.h"

namespace zv::app {
namespace {

// The per-user key whose values Windows runs at sign-in, so writing to it needs no administrator
// rights.
const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

using test::reg_sz;

// Records the guard and exit requests in one log with the elevated start.
class RecordingApp final : public shell::App {
 public:
  // Keeps a reference to the test's log, which must therefore outlive the app. The start hook
  // captures the same log, and that is what makes the order across the two objects visible.
  explicit RecordingApp(std::vector<std::string>& log) : log_(log) {}
  void* find_state(std::type_index) const override { return nullptr; }
  const shell::ShellContext& context() const override { return context_; }
  Expected<std::filesystem::path, shell::ShellError> resource_dir() const override {
    return std::filesystem::path("/");
  }
  shell::Status emit(std::string_view, std::string) override { return {}; }
  // Only records the request and returns, so the code after it still runs in the test.
  void request_exit(int code) override { log_.push_back("exit " + std::to_string(code)); }
  // Answers with an error, so a command that tried to open a window would not get one.
  Expected<shell::Window*, shell::ShellError> create_window(const shell::WindowConfig&) override {
    return unexpected(shell::ShellError{"no windows here"});
  }
  shell::Window* window(std::string_view) override { return nullptr; }
  shell::Status create_tray(shell::TrayConfig) override { return {}; }
  bool tray_shown() const override { return false; }
  shell::Status release_single_instance() override {
    log_.push_back("release guard");
    return {};
  }
  // Reports success like the release does; a test tells the two apart by their log lines.
  shell::Status reclaim_single_instance() override {
    log_.push_back("reclaim guard");
    return {};
  }
  Expected<int, shell::ShellError> run(shell::RunEventHandler) override { return 0; }

 private:
  std::vector<std::string>& log_;
  shell::ShellContext context_;
};

class ShellCommandsTest : public ::testing::Test {
 protected:
  // The key exists from the start but holds no value, so a test that wants an open failure has to
  // ask for it.
  ShellCommandsTest() { registry_.add_key(RegistryHive::current_user, kRun); }

  // The default path contains a space, so missing quotes would show in the written value. An int
  // in place of the path is a system error number. The returned object works on the fixture's
  // fakes, so several made in one test see the same registry.
  SystemShellCommands commands(Expected<std::filesystem::path, int> exe = std::filesystem::path("/opt/z b/zorvelin")) {
    return SystemShellCommands(registry_, processes_, [exe] { return exe; });
  }

  FakeRegistry registry_;
  FakeProcesses processes_;
};

TEST_F(ShellCommandsTest, GetAutostartReadsTheRunValue) {
  struct Case {
    std::optional<RegistryValue> value;
    std::string answer;
  };
  // The answer depends on the type of the value, not on its content: the three string types count
  // as set even with no data, while a dword of 1 and a binary value do not.
  const Case cases[] = {
      {std::nullopt, "false"},
      {RegistryValue{RegistryValueType::dword, {1, 0, 0, 0}}, "false"},
      {RegistryValue{RegistryValueType::binary, {}}, "false"},
      {reg_sz(u"\"C:\\Other\\other.exe\""), "true"},  // its data is not compared with our path
      {RegistryValue{RegistryValueType::expand_string, {}}, "true"},
      {RegistryValue{RegistryValueType::multi_string, {0, 0}}, "true"},
  };
  for (const Case& c : cases) {
    // A new registry for each row keeps the value of one row from answering for the next.
    FakeRegistry registry;
    registry.add_key(RegistryHive::current_user, kRun);
    if (c.value) registry.put(RegistryHive::current_user, kRun, "Zorvelin", *c.value);
    SystemShellCommands body(registry, processes_, [] { return Expected<std::filesystem::path, int>("/z"); });
    EXPECT_EQ(body.get_autostart(), bool_result(c.answer == "true"));
  }
}

TEST_F(ShellCommandsTest, RunKeyThatCannotBeOpened) {
  // All three calls have to open the key, and each passes on the registry's text unchanged.
  registry_.fail_open(RegistryHive::current_user, kRun, {"Access is denied. (os error 5)", false});
  auto body = commands();
  EXPECT_EQ(body.get_autostart(), message_error("Access is denied. (os error 5)"));
  EXPECT_EQ(body.set_autostart(true), message_error("Access is denied. (os error 5)"));
  EXPECT_EQ(body.set_autostart(false), message_error("Access is denied. (os error 5)"));
}

TEST_F(ShellCommandsTest, SetAutostartWritesTheQuotedProgramPath) {
  auto body = commands();
  EXPECT_EQ(body.set_autostart(false), null_result());  // nothing to delete is fine
  EXPECT_EQ(body.set_autostart(true), null_result());
  EXPECT_EQ(body.set_autostart(true), null_result());
  // Writing twice replaces the value under the same name, so turning autostart on again leaves no
  // second entry.
  EXPECT_EQ(registry_.value_count(RegistryHive::current_user, kRun), 1u);
  // The stored text includes the quotes. Without them, Windows could split the command at the
  // space in "/opt/z b/zorvelin".
  EXPECT_EQ(registry_.get(RegistryHive::current_user, kRun, "Zorvelin"), reg_sz(u"\"/opt/z b/zorvelin\""));
  EXPECT_EQ(body.get_autostart(), bool_result(true));
  EXPECT_EQ(body.set_autostart(false), null_result());
  EXPECT_FALSE(registry_.get(RegistryHive::current_user, kRun, "Zorvelin"));
}

TEST_F(ShellCommandsTest, SetAutostartFailures) {
  // The path is needed before anything is written, so a failure to get it leaves the key without
  // values.
  auto no_path = commands(unexpected(2));
  EXPECT_EQ(no_path.set_autostart(true), message_error(os_error_text(2)));
  EXPECT_EQ(registry_.value_count(RegistryHive::current_user, kRun), 0u);

  // The refusal covers deleting too. No value exists at this point, yet turning autostart off
  // reports the error: only a missing value is forgiven, not a denied one.
  registry_.fail_writes(RegistryHive::current_user, kRun, {"Access is denied. (os error 5)", false});
  auto body = commands();
  EXPECT_EQ(body.set_autostart(true), message_error("Access is denied. (os error 5)"));
  EXPECT_EQ(body.set_autostart(false), message_error("Access is denied. (os error 5)"));
}

TEST(UpdatePageAllowList, ComparesExactlyAsGiven) {
  const std::string site(kSiteOrigin), download(kDownloadOrigin);
  struct Case {
    std::string url;
    bool allowed;
  };
  // What follows the origin decides. The site is accepted alone or followed by "/", the download
  // origin only with the "/". A bare prefix test would also accept site + ".evil.example/" and
  // site + "@evil.example/", which name a different host.
  const Case cases[] = {
      {site, true},
      {site + "/", true},
      {site + "/news/2026?a=1&b=2", true},
      {download, false},
      {download + "/", true},
      {download + "/Zorvelin-Setup.exe", true},
      {"http://zorvelin.com", false},
      {"http://zorvelin.com/", false},
      {"https://www.zorvelin.com/", false},
      {site + " ", false},
      {" " + site, false},
      {site + ".evil.example", false},
      {site + ".evil.example/", false},
      {site + "@evil.example/", false},
      {"HTTPS://zorvelin.com/", false},
      {"https://Zorvelin.com/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_update_page(c.url), c.allowed) << c.url;
}

// The page's site link sends its own constant; reading it from the page's
// source keeps the two sides from drifting apart unnoticed.
TEST(UpdatePageAllowList, AcceptsTheAddressThePageOpens) {
  std::ifstream source(zv::build_paths::page_update_source);
  ASSERT_TRUE(source) << zv::build_paths::page_update_source;
  std::stringstream text;
  text << source.rdbuf();
  std::smatch found;
  // The match holds iterators into this string, so it needs a named variable that stays alive
  // while found is read.
  const std::string page = text.str();
  // Captures the text between the quotes, allowing any spacing around the equals sign. If the
  // constant is renamed in the page, the test stops here.
  ASSERT_TRUE(std::regex_search(page, found, std::regex(R"re(SITE_HOME_URL\s*=\s*"([^"]*)")re")));
  const std::string home = found[1];
  EXPECT_TRUE(is_allowed_update_page(home)) << home;
  EXPECT_TRUE(is_allowed_update_page(home + "/")) << home;
}

TEST_F(ShellCommandsTest, OpenUpdatePageHandsTheAddressOverAsOneValue) {
  auto body = commands();
  // The characters & | % ^ and the quotes have a meaning to a command shell. Finding them
  // unchanged in the recorded call shows that the address was passed as a value, not built into a
  // command line.
  const std::string url = std::string(kSiteOrigin) + "/a&b|c%20d^e\"f\"";
  EXPECT_EQ(body.open_update_page(url), null_result());
  EXPECT_EQ(body.open_update_page("https://evil.example/"), message_error("不允许打开这个地址。"));
  auto calls = processes_.calls();
  // Two addresses were given but one call was recorded: the refused one never reached the process
  // layer.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, FakeProcessCall::Operation::open_web_address);
  EXPECT_EQ(calls[0].program.string(), url);

  // The hook's error carries os_error_text(2), while the reply expected below is
  // os_error_description(2), made from the same number.
  processes_.on_open_web_address = [](const FakeProcessCall&) -> Expected<void, ProcessError> {
    return unexpected(ProcessError{os_error_text(2), 2});
  };
  EXPECT_EQ(body.open_update_page(std::string(kSiteOrigin)), message_error(os_error_description(2)));
}

// The guard is freed before the start, since the new copy would otherwise find this one still
// holding it. The exit request comes last, once the start has succeeded.
TEST_F(ShellCommandsTest, RelaunchElevatedFreesTheGuardFirst) {
  std::vector<std::string> log;
  RecordingApp app(log);
  processes_.on_start_elevated = [&log](const FakeProcessCall& call) -> Expected<void, ElevatedRunError> {
    log.push_back("start elevated " + call.program.string() + " args " + std::to_string(call.args.size()));
    return {};
  };
  EXPECT_EQ(commands().relaunch_elevated(app), null_result());
  const std::vector<std::string> expected = {"release guard", "start elevated /opt/z b/zorvelin args 0", "exit 0"};
  EXPECT_EQ(log, expected);
}

// After a refused start this copy stays, so it must take the guard back and must not ask to exit.
// The page gets a code of its own for a cancelled prompt.
TEST_F(ShellCommandsTest, RefusedElevationTakesTheGuardBackAndKeepsRunning) {
  std::vector<std::string> log;
  RecordingApp app(log);
  processes_.on_start_elevated = [&log](const FakeProcessCall&) -> Expected<void, ElevatedRunError> {
    log.push_back("start elevated");
    return unexpected(ElevatedRunError{ElevatedRunFailure::cancelled, 1223});
  };
  EXPECT_EQ(commands().relaunch_elevated(app),
            json_error("{\"code\":\"elevationCancelled\",\"message\":\"未能获得管理员权限；如果取消了 UAC "
                       "提示，可以稍后重试。\",\"path\":null}"));
  const std::vector<std::string> expected = {"release guard", "start elevated", "reclaim guard"};
  EXPECT_EQ(log, expected);
}

// The program's path is looked up before the guard is released. A failure there leaves the empty
// log and call list checked below, and nothing has to be undone.
TEST_F(ShellCommandsTest, RelaunchWithoutOwnPath) {
  std::vector<std::string> log;
  RecordingApp app(log);
  // The system's text of the failure, as this system words it.
  EXPECT_EQ(commands(unexpected(2)).relaunch_elevated(app),
            json_error("{\"code\":\"elevationFailed\",\"message\":\"无法定位澜岑程序：" + os_error_text(2) +
                       "\",\"path\":null}"));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(processes_.calls().empty());
}

}  // namespace
}  // namespace zv::app
