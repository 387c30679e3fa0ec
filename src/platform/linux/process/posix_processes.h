/*
 * Starts outside programs and reports how they ended or why they did not start, as returned
 * values. Calls that wait collect the exit status themselves; starts that do not wait leave the
 * child to a detached thread that reaps it. The one state is elevation_, which steers the two
 * elevated calls.
 */
#pragma once
// Outside programs on Linux, started with posix_spawn: no shell, every argument
// handed over as given. Elevation is pkexec, or a direct start when already root;
// web addresses go to xdg-open as its one argument.

#include "platform/process.h"

namespace zv {

class PosixProcesses final : public Processes {
 public:
  // automatic: a direct start when already root, else pkexec; helper: always pkexec.
  enum class Elevation { automatic, helper };
  explicit PosixProcesses(Elevation elevation = Elevation::automatic) : elevation_(elevation) {}

  Expected<ProcessOutput, ProcessError> run_hidden(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args) override;
  // Past the limit the program's process group is killed and the output read so far is dropped for
  // an error.
  Expected<ProcessOutput, ProcessError> run_hidden_limited(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           std::uint32_t limit_ms) override;
  Expected<void, ProcessError> start_detached(const std::filesystem::path& program,
                                              const std::vector<std::string>& args, const DetachedStart& how) override;
  // A death by signal comes back as 128 plus its number, so SIGKILL (9) gives 137.
  Expected<std::uint32_t, ProcessError> run_and_wait(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const std::filesystem::path& working_folder) override;
  // Reaching the limit ends only the wait: the program is left running.
  Expected<std::uint32_t, ElevatedRunError> run_elevated_and_wait(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& args,
                                                                  std::uint32_t limit_ms) override;
  // Returns once pkexec has turned into the program or has ended, with no time limit on the user's
  // answer.
  Expected<void, ElevatedRunError> start_elevated(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) override;
  // Starts nothing here and answers ENOTSUP.
  Expected<std::uint32_t, ElevatedRunError> run_elevated_in(const std::filesystem::path& program,
                                                            const std::vector<std::string>& args,
                                                            const std::filesystem::path& working_folder,
                                                            bool wait) override;
  Expected<void, ProcessError> open_web_address(const std::string& url) override;
  // A bare "a.txt" has no parent folder, so "." is opened.
  Expected<void, RevealError> reveal_file(const std::filesystem::path& file) override;
  bool is_elevated() override;

 private:
  bool start_directly() { return elevation_ == Elevation::automatic && is_elevated(); }

  Elevation elevation_;
};

}  // namespace zv
