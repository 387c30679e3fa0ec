#pragma once
// Outside programs for tests: every call is recorded, and each operation answers
// through a handler the test sets (success with empty output by default).

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"

namespace zv {

// One logged call. Fields that an operation has no argument for keep their empty, false or zero
// value, so read them together with operation.
struct FakeProcessCall {
  enum class Operation {
    // Also logged for run_hidden_limited, which has no value of its own.
    run_hidden,
    start_detached,
    run_and_wait,
    run_elevated_and_wait,
    start_elevated,
    run_elevated_in,
    open_web_address,
    reveal_file
  };
  Operation operation = Operation::run_hidden;
  std::filesystem::path program;  // the file, or the address for open_web_address
  std::vector<std::string> args;
  std::filesystem::path working_folder;
  // Taken from the start options of start_detached; the other operations log false.
  bool hide_console = false;
  // Zero for operations without a limit, so a limit of zero cannot be told from none.
  std::uint32_t limit_ms = 0;
  bool wait = false;  // run_elevated_in
};

class FakeProcesses final : public Processes {
 public:
  // Handlers run on the calling thread and outside the lock. They are read without it as well, so
  // set them before other threads start making calls. This one answers both run_hidden and
  // run_hidden_limited.
  std::function<Expected<ProcessOutput, ProcessError>(const FakeProcessCall&)> on_run_hidden;
  std::function<Expected<void, ProcessError>(const FakeProcessCall&)> on_start_detached;
  std::function<Expected<std::uint32_t, ProcessError>(const FakeProcessCall&)> on_run_and_wait;
  std::function<Expected<std::uint32_t, ElevatedRunError>(const FakeProcessCall&)> on_run_elevated_and_wait;
  std::function<Expected<void, ElevatedRunError>(const FakeProcessCall&)> on_start_elevated;
  std::function<Expected<std::uint32_t, ElevatedRunError>(const FakeProcessCall&)> on_run_elevated_in;
  std::function<Expected<void, ProcessError>(const FakeProcessCall&)> on_open_web_address;
  std::function<Expected<void, RevealError>(const FakeProcessCall&)> on_reveal_file;
  // The answer of is_elevated and nothing more: the elevated operations do not look at it, and
  // asking leaves no entry in the log.
  bool elevated = false;

  // A copy, so a test can read it while other threads still call.
  std::vector<FakeProcessCall> calls() const;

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
  Expected<std::uint32_t, ElevatedRunError> run_elevated_and_wait(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& args,
                                                                  std::uint32_t limit_ms) override;
  Expected<void, ElevatedRunError> start_elevated(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) override;
  Expected<std::uint32_t, ElevatedRunError> run_elevated_in(const std::filesystem::path& program,
                                                            const std::vector<std::string>& args,
                                                            const std::filesystem::path& working_folder,
                                                            bool wait) override;
  Expected<void, ProcessError> open_web_address(const std::string& url) override;
  Expected<void, RevealError> reveal_file(const std::filesystem::path& file) override;
  bool is_elevated() override { return elevated; }

 private:
  // Appends the call under the lock and returns it for the handler.
  FakeProcessCall record(FakeProcessCall call);

  // Guards calls_ alone, not the handlers or the elevated flag. Mutable so that the const calls()
  // can lock it.
  mutable std::mutex mutex_;
  std::vector<FakeProcessCall> calls_;
};

}  // namespace zv
