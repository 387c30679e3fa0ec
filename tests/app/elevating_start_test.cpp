// A program that asks for administrator rights itself cannot be started directly by a
// caller without them (the system's 740); the start is made again through the consent
// prompt with what the caller asked for, and any other outcome is the direct start's.

#include "app/elevating_start.h"

#include <gtest/gtest.h>

#include "base/os_error.h"
#include "platform/fake/process/fake_processes.h"

namespace zv::app {
namespace {

using Op = FakeProcessCall::Operation;

struct Case {
  const char* what;
  int direct_code;                                     // 0: the direct start succeeds
  Expected<std::uint32_t, ElevatedRunError> elevated;  // the consent prompt's outcome
  bool through_prompt;                                 // whether the prompt is asked at all
  std::optional<ProcessError> failure;                 // what the caller gets, if it fails
};

std::vector<Case> cases() {
  return {
      {"started directly", 0, 0u, false, std::nullopt},
      {"another start failure stays as it is", 2, 0u, false, ProcessError{os_error_text(2), 2}},
      {"needs the rights: through the prompt", kElevationRequired, 3u, true, std::nullopt},
      {"needs the rights, the prompt refused", kElevationRequired,
       unexpected(ElevatedRunError{ElevatedRunFailure::cancelled, 1223}), true,
       ProcessError{os_error_text(1223), 1223}},
      {"needs the rights, the shell fails", kElevationRequired,
       unexpected(ElevatedRunError{ElevatedRunFailure::start_failed, 1155}), true,
       ProcessError{os_error_text(1155), 1155}},
  };
}

void expect_failure(const Case& c, const std::optional<ProcessError>& got) {
  ASSERT_EQ(got.has_value(), c.failure.has_value()) << c.what;
  if (!got) return;
  EXPECT_EQ(got->message, c.failure->message) << c.what;
  EXPECT_EQ(got->code, c.failure->code) << c.what;
}

// The start through the consent prompt, with what the caller asked for.
void expect_prompt(const FakeProcessCall& call, const std::vector<std::string>& args,
                   const std::filesystem::path& folder, bool wait, const char* what) {
  EXPECT_EQ(call.operation, Op::run_elevated_in) << what;
  EXPECT_EQ(call.program, "/resources/Setup.exe") << what;
  EXPECT_EQ(call.args, args) << what;
  EXPECT_EQ(call.working_folder, folder) << what;
  EXPECT_EQ(call.wait, wait) << what;
}

void answer(FakeProcesses& processes, const Case& c) {
  processes.on_start_detached = [c](const FakeProcessCall&) -> Expected<void, ProcessError> {
    if (c.direct_code == 0) return {};
    return unexpected(ProcessError{os_error_text(c.direct_code), c.direct_code});
  };
  processes.on_run_hidden = [c](const FakeProcessCall&) -> Expected<ProcessOutput, ProcessError> {
    if (c.direct_code == 0) return ProcessOutput{9, "out", "err"};
    return unexpected(ProcessError{os_error_text(c.direct_code), c.direct_code});
  };
  processes.on_run_elevated_in = [c](const FakeProcessCall&) { return c.elevated; };
}

TEST(ElevatingStart, ADetachedStartFallsBackToThePromptInTheSameFolder) {
  const std::vector<std::string> args = {"--mode", "two words"};
  for (const auto& c : cases()) {
    FakeProcesses processes;
    answer(processes, c);
    DetachedStart how;
    how.working_folder = "/resources";
    how.hide_console = true;
    const auto started = start_detached_elevating(processes, "/resources/Setup.exe", args, how);
    expect_failure(c, started ? std::nullopt : std::optional(started.error()));
    const auto calls = processes.calls();
    ASSERT_EQ(calls.size(), c.through_prompt ? 2u : 1u) << c.what;
    EXPECT_EQ(calls[0].operation, Op::start_detached) << c.what;
    if (c.through_prompt) expect_prompt(calls[1], args, "/resources", false, c.what);
  }
}

TEST(ElevatingStart, AHiddenRunFallsBackToThePromptAndWaitsForTheExitCode) {
  const std::vector<std::string> args = {"--status"};
  for (const auto& c : cases()) {
    FakeProcesses processes;
    answer(processes, c);
    const auto ran = run_hidden_elevating(processes, "/resources/Setup.exe", args);
    expect_failure(c, ran ? std::nullopt : std::optional(ran.error()));
    const auto calls = processes.calls();
    ASSERT_EQ(calls.size(), c.through_prompt ? 2u : 1u) << c.what;
    EXPECT_EQ(calls[0].operation, Op::run_hidden) << c.what;
    if (ran) {
      // The direct run's outputs, or the elevated run's exit code without any.
      const ProcessOutput expected = c.through_prompt ? ProcessOutput{3, "", ""} : ProcessOutput{9, "out", "err"};
      EXPECT_EQ(ran->exit_code, expected.exit_code) << c.what;
      EXPECT_EQ(ran->stdout_bytes, expected.stdout_bytes) << c.what;
      EXPECT_EQ(ran->stderr_bytes, expected.stderr_bytes) << c.what;
    }
    if (c.through_prompt) expect_prompt(calls[1], args, "", true, c.what);
  }
}

}  // namespace
}  // namespace zv::app
