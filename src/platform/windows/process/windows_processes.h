/*
 * Declares the Windows side of the Processes interface as a class with no data members, so no call
 * depends on an earlier one. Each launch takes the program's path apart from its arguments, which
 * stay a list until the implementation quotes them. Failures come back as values in Expected:
 * ordinary starts report ProcessError, the elevated ones ElevatedRunError, and showing a file
 * RevealError.
 */
#pragma once
// Outside programs on Windows: CreateProcessW with each argument quoted by the
// command-line rules (no command interpreter), ShellExecuteExW "runas" for
// elevation, ShellExecuteW for web addresses, Explorer for showing a file.

#include "platform/process.h"

namespace zv {

class WindowsProcesses final : public Processes {
 public:
  Expected<ProcessOutput, ProcessError> run_hidden(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args) override;
  Expected<ProcessOutput, ProcessError> run_hidden_limited(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           std::uint32_t limit_ms) override;
  Expected<void, ProcessError> start_detached(const std::filesystem::path& program,
                                              const std::vector<std::string>& args, const DetachedStart& how) override;
  Expected<std::uint32_t, ProcessError> run_and_wait(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const std::filesystem::path& working_folder) override;
  // Success carries only a number, not a ProcessOutput: a program started through ShellExecuteExW
  // cannot be given the caller's pipes, so its output is not captured here.
  Expected<std::uint32_t, ElevatedRunError> run_elevated_and_wait(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& args,
                                                                  std::uint32_t limit_ms) override;
  Expected<void, ElevatedRunError> start_elevated(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) override;
  // One signature serves both the waiting and the non-waiting start, so the success type holds a
  // number even when wait is false.
  Expected<std::uint32_t, ElevatedRunError> run_elevated_in(const std::filesystem::path& program,
                                                            const std::vector<std::string>& args,
                                                            const std::filesystem::path& working_folder,
                                                            bool wait) override;
  Expected<void, ProcessError> open_web_address(const std::string& url) override;
  Expected<void, RevealError> reveal_file(const std::filesystem::path& file) override;
  // A plain bool, with no error for the caller to handle, unlike the calls above.
  bool is_elevated() override;
};

}  // namespace zv
