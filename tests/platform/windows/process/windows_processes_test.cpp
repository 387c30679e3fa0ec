#include "platform/windows/process/windows_processes.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace zv {
namespace {

std::filesystem::path helper() {
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  return std::filesystem::path(own).parent_path() / "zv_echo_args.exe";
}

TEST(WindowsProcesses, ArgumentsArriveExactlyAsGiven) {
  WindowsProcesses processes;
  const std::vector<std::string> args = {"two words", "a\"b", "&|%^", "", "trailing\\", "back\\\\slash\\\"q", "*"};
  auto run = processes.run_hidden(helper(), args);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, 0u);
  EXPECT_EQ(run->stdout_bytes, "[two words]\n[a\"b]\n[&|%^]\n[]\n[trailing\\]\n[back\\\\slash\\\"q]\n[*]\n");
}

TEST(WindowsProcesses, OutputsExitCodeAndStandardInput) {
  WindowsProcesses processes;
  auto exit = processes.run_hidden(helper(), {"--exit", "7"});
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->exit_code, 7u);
  EXPECT_EQ(exit->stdout_bytes, "out");
  EXPECT_EQ(exit->stderr_bytes, "err");

  auto input = processes.run_hidden(helper(), {"--stdin"});
  ASSERT_TRUE(input);
  EXPECT_EQ(input->stdout_bytes, "0");

  auto big = processes.run_hidden(helper(), {"--big"});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->stderr_bytes.size(), 3000000u);
  EXPECT_EQ(big->stdout_bytes.size(), 2000000u);

  auto waited = processes.run_and_wait(helper(), {"--exit", "3"}, helper().parent_path());
  ASSERT_TRUE(waited);
  EXPECT_EQ(*waited, 3u);
}

TEST(WindowsProcesses, FailedStartGivesTheSystemText) {
  WindowsProcesses processes;
  auto missing = processes.run_hidden(helper().parent_path() / "no-such-program.exe", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos) << missing.error().message;
}

TEST(WindowsProcesses, ARevealOfNoFileFailsAtTheShellItem) {
  WindowsProcesses processes;
  auto revealed = processes.reveal_file(helper().parent_path() / "no-such-folder" / "EqualizerAPO-x64-1.4.2.exe");
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error().step, RevealError::Step::locate);
  EXPECT_NE(revealed.error().code & 0x80000000u, 0u) << revealed.error().code;  // a failure HRESULT
}

}  // namespace
}  // namespace zv
