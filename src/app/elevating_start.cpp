/*
 * Both functions try the ordinary start first and go to the consent prompt only when the system
 * answers that elevation is required. Success or a different error goes straight back to the
 * caller, and failures of the second attempt are converted to the same `ProcessError` form.
 */
#include "app/elevating_start.h"

#include "base/os_error.h"

namespace zv::app {
namespace {

namespace fs = std::filesystem;

// A failed start through the prompt as the callers tell a failed start: the system's
// text and number, the user's refusal being the system's ERROR_CANCELLED.
ProcessError process_error(const ElevatedRunError& error) {
  constexpr int kCancelled = 1223;
  int code = static_cast<int>(error.os_code);
  // A refusal always reports 1223, whatever `os_code` held; another failure with code 0 gets the
  // fixed text below.
  if (error.failure == ElevatedRunFailure::cancelled) code = kCancelled;
  if (code != 0) return {os_error_text(code), code};
  return {"the elevated program gave nothing to wait on", 0};
}

}  // namespace

Expected<void, ProcessError> start_detached_elevating(Processes& processes, const fs::path& program,
                                                      const std::vector<std::string>& args, const DetachedStart& how) {
  auto started = processes.start_detached(program, args, how);
  if (started || started.error().code != kElevationRequired) return started;
  // Of `how`, only the working folder reaches this second start; `false` means no waiting.
  auto elevated = processes.run_elevated_in(program, args, how.working_folder, false);
  if (!elevated) return unexpected(process_error(elevated.error()));
  return {};
}

Expected<ProcessOutput, ProcessError> run_hidden_elevating(Processes& processes, const fs::path& program,
                                                           const std::vector<std::string>& args) {
  auto ran = processes.run_hidden(program, args);
  if (ran || ran.error().code != kElevationRequired) return ran;
  // `true` waits for the program, whose exit code is the value returned.
  auto elevated = processes.run_elevated_in(program, args, {}, true);
  if (!elevated) return unexpected(process_error(elevated.error()));
  ProcessOutput output;
  output.exit_code = *elevated;
  return output;
}

}  // namespace zv::app
