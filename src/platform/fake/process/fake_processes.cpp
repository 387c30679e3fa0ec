/*
 * Answers process operations without starting anything. Each operation packs its arguments into a
 * FakeProcessCall, has record store it, then returns what the matching handler says, or a plain
 * success when no handler is set. The log is written before the handler runs, so calls that a
 * handler makes fail are in it too.
 */
#include "platform/fake/process/fake_processes.h"

namespace zv {

std::vector<FakeProcessCall> FakeProcesses::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Stores one copy and gives the call back for the handler. The lock ends here, before any handler
// runs, so a handler may itself call calls() or start another operation without deadlock.
FakeProcessCall FakeProcesses::record(FakeProcessCall call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
  return call;
}

Expected<ProcessOutput, ProcessError> FakeProcesses::run_hidden(const std::filesystem::path& program,
                                                                const std::vector<std::string>& args) {
  // The list fills the fields by position: operation, program, args, working_folder, hide_console,
  // limit_ms. Reordering the struct would silently shift or break every such list in this file.
  const auto call = record({FakeProcessCall::Operation::run_hidden, program, args, {}, false, 0});
  if (on_run_hidden) return on_run_hidden(call);
  return ProcessOutput{};
}

Expected<ProcessOutput, ProcessError> FakeProcesses::run_hidden_limited(const std::filesystem::path& program,
                                                                        const std::vector<std::string>& args,
                                                                        std::uint32_t limit_ms) {
  // Shares the operation value and the handler with run_hidden, so only limit_ms tells the two
  // apart: a limit of 5000 is logged as 5000, while a limit of 0 looks just like run_hidden. No
  // time is measured; a handler has to return the timeout result itself.
  const auto call = record({FakeProcessCall::Operation::run_hidden, program, args, {}, false, limit_ms});
  if (on_run_hidden) return on_run_hidden(call);
  return ProcessOutput{};
}

Expected<void, ProcessError> FakeProcesses::start_detached(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           const DetachedStart& how) {
  // The start options are flattened into the call, so a test compares the folder and the console
  // flag directly.
  const auto call =
      record({FakeProcessCall::Operation::start_detached, program, args, how.working_folder, how.hide_console, 0});
  if (on_start_detached) return on_start_detached(call);
  return {};
}

Expected<std::uint32_t, ProcessError> FakeProcesses::run_and_wait(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& args,
                                                                  const std::filesystem::path& working_folder) {
  const auto call = record({FakeProcessCall::Operation::run_and_wait, program, args, working_folder, false, 0});
  if (on_run_and_wait) return on_run_and_wait(call);
  return 0u;
}

Expected<std::uint32_t, ElevatedRunError> FakeProcesses::run_elevated_and_wait(const std::filesystem::path& program,
                                                                               const std::vector<std::string>& args,
                                                                               std::uint32_t limit_ms) {
  const auto call = record({FakeProcessCall::Operation::run_elevated_and_wait, program, args, {}, false, limit_ms});
  if (on_run_elevated_and_wait) return on_run_elevated_and_wait(call);
  return 0u;
}

Expected<void, ElevatedRunError> FakeProcesses::start_elevated(const std::filesystem::path& program,
                                                               const std::vector<std::string>& args) {
  const auto call = record({FakeProcessCall::Operation::start_elevated, program, args, {}, false, 0});
  if (on_start_elevated) return on_start_elevated(call);
  return {};
}

Expected<std::uint32_t, ElevatedRunError> FakeProcesses::run_elevated_in(const std::filesystem::path& program,
                                                                         const std::vector<std::string>& args,
                                                                         const std::filesystem::path& working_folder,
                                                                         bool wait) {
  auto call = FakeProcessCall{FakeProcessCall::Operation::run_elevated_in, program, args, working_folder, false, 0};
  // The list above stops at limit_ms, so wait is set by hand. It has to happen before record,
  // which stores a copy that later changes would not reach.
  call.wait = wait;
  call = record(call);
  if (on_run_elevated_in) return on_run_elevated_in(call);
  // The same 0 is returned whether or not the caller asked to wait.
  return 0u;
}

Expected<void, ProcessError> FakeProcesses::open_web_address(const std::string& url) {
  const auto call = record({FakeProcessCall::Operation::open_web_address, url, {}, {}, false, 0});
  if (on_open_web_address) return on_open_web_address(call);
  return {};
}

Expected<void, RevealError> FakeProcesses::reveal_file(const std::filesystem::path& file) {
  const auto call = record({FakeProcessCall::Operation::reveal_file, file, {}, {}, false, 0});
  if (on_reveal_file) return on_reveal_file(call);
  return {};
}

}  // namespace zv
