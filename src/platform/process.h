#pragma once
// Outside programs: the route program, the APO setup program, the device selector,
// the update installer, the program itself elevated, and the user's web browser.
// No operation goes through a command interpreter: every argument reaches the
// started program as exactly the text given.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace zv {

// A failed system operation in the form the messages carry it:
// the system's description, " (os error ", its number and ")".
struct ProcessError {
  std::string message;
  // The system's error number in `message`; 0 when the failure has none.
  int code = 0;
  // The program was still running when its time limit passed, and was ended.
  bool timed_out = false;
};

// Everything a hidden run produced, as raw bytes; callers decode them.
struct ProcessOutput {
  std::uint32_t exit_code = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

struct DetachedStart {
  // Empty: the program's own working folder.
  std::filesystem::path working_folder;
  // Windows only: no console window for console programs (CREATE_NO_WINDOW).
  bool hide_console = false;
};

// Where a NUL sits in what a start would hand over, if anywhere. The system reads
// every text up to its first NUL, so such a start is refused: the program would
// otherwise run with a shortened file, folder or argument.
enum class NulInside { nothing, file, argument };

inline NulInside nul_inside(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::filesystem::path& folder = {}) {
  const auto has_nul = [](const auto& text) {
    for (auto c : text) {
      if (c == 0) return true;
    }
    return false;
  };
  if (has_nul(program.native()) || has_nul(folder.native())) return NulInside::file;
  for (const std::string& arg : args) {
    if (has_nul(arg)) return NulInside::argument;
  }
  return NulInside::nothing;
}

// Why an elevated run gave no exit code; callers turn these into their own texts.
enum class ElevatedRunFailure {
  cancelled,          // the user refused the consent prompt
  start_failed,       // any other start failure; `os_code` holds the system's number
  no_process_handle,  // started, but nothing to wait on
  timed_out,          // the limit passed; the process is left running
  wait_failed,
  exit_code_unreadable,
};

struct ElevatedRunError {
  ElevatedRunFailure failure = ElevatedRunFailure::start_failed;
  std::uint32_t os_code = 0;
};

// A failed request to show a file in the file manager, with the system's result code.
struct RevealError {
  // locate: the path could not be made into a shell item; select: the file manager
  // refused the selection (both with an HRESULT in `code`); start: no file manager
  // could be started (`code` is the system's error number).
  enum class Step { locate, select, start };
  std::uint32_t code = 0;
  std::string message;
  Step step = Step::select;
};

class Processes {
 public:
  virtual ~Processes() = default;

  // Runs a program without a console window and waits for it without a limit:
  // empty standard input, both output pipes read to their end together.
  virtual Expected<ProcessOutput, ProcessError> run_hidden(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args) = 0;
  // The same with a limit: a program still running after `limit_ms` is ended by
  // its process id, and the run fails with `timed_out` set.
  virtual Expected<ProcessOutput, ProcessError> run_hidden_limited(const std::filesystem::path& program,
                                                                   const std::vector<std::string>& args,
                                                                   std::uint32_t limit_ms) = 0;

  // Starts a program and does not wait for it.
  virtual Expected<void, ProcessError> start_detached(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      const DetachedStart& how) = 0;

  // Starts a program in a working folder with the program's own standard handles
  // and waits for it without a limit; answers its exit code.
  virtual Expected<std::uint32_t, ProcessError> run_and_wait(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args,
                                                             const std::filesystem::path& working_folder) = 0;

  // Starts a program with administrator rights (the user may be asked) and waits
  // at most `limit_ms` for it; answers its exit code.
  virtual Expected<std::uint32_t, ElevatedRunError> run_elevated_and_wait(const std::filesystem::path& program,
                                                                          const std::vector<std::string>& args,
                                                                          std::uint32_t limit_ms) = 0;

  // Starts a program with administrator rights without waiting for it.
  virtual Expected<void, ElevatedRunError> start_elevated(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args) = 0;

  // Starts a program with administrator rights (the user may be asked) with these
  // arguments in `working_folder` (empty: the caller's). With `wait`, waits for it
  // without a limit and answers its exit code; without, answers 0 once it has started.
  // Its standard handles are its own: nothing of its output reaches the caller.
  virtual Expected<std::uint32_t, ElevatedRunError> run_elevated_in(const std::filesystem::path& program,
                                                                    const std::vector<std::string>& args,
                                                                    const std::filesystem::path& working_folder,
                                                                    bool wait) = 0;

  // Hands a web address, as one value, to the user's default browser.
  virtual Expected<void, ProcessError> open_web_address(const std::string& url) = 0;

  // Shows a file selected in the file manager.
  virtual Expected<void, RevealError> reveal_file(const std::filesystem::path& file) = 0;

  // Whether this process has administrator rights.
  virtual bool is_elevated() = 0;
};

}  // namespace zv
