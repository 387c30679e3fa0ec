#include "platform/linux/process/posix_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "base/os_error.h"

extern char** environ;

namespace zv {
namespace {

namespace fs = std::filesystem;

// pkexec's own exit codes when it ran nothing: 126 the user dismissed the
// authentication dialog; 127 not authorised, or no authority to ask at all
// ("Error getting authority"), which no retry by the user mends.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

// The refusal pkexec's exit code names, if it names one.
std::optional<ElevatedRunError> pkexec_refusal(std::uint32_t code) {
  if (code == kPkexecDismissed) return ElevatedRunError{ElevatedRunFailure::cancelled, 0};
  if (code == kPkexecNotAuthorised) return ElevatedRunError{ElevatedRunFailure::start_failed, EACCES};
  return std::nullopt;
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read, write;
};

int make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  return 0;
}

struct Spawn {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  Spawn() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The child starts with the default signal dispositions and mask, whatever the caller set.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~Spawn() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;
};

// Starts `program` (searched in PATH only when it names no folder); answers the
// process id or the errno of the failed start.
int spawn(pid_t& pid, const fs::path& program, const std::vector<std::string>& args, Spawn& how) {
  if (nul_inside(program, args) != NulInside::nothing) return EINVAL;
  std::vector<std::string> owned;
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A started program gets standard input, output and error only: a listening
  // socket or lock of ours left open in it would outlive this process. Last, so
  // the pipes are already in place.
  posix_spawn_file_actions_addclosefrom_np(&how.actions, 3);
  const std::string file = program.string();
  if (file.find('/') == std::string::npos) {
    return posix_spawnp(&pid, file.c_str(), &how.actions, &how.attr, argv.data(), environ);
  }
  return posix_spawn(&pid, file.c_str(), &how.actions, &how.attr, argv.data(), environ);
}

std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 1;
}

int wait_for(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// A child nobody waits for is reaped by a thread of its own, so none is left a zombie.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    wait_for(pid, status);
  }).detach();
}

int add_chdir(Spawn& how, const fs::path& folder) {
  if (folder.empty()) return 0;
  if (nul_inside({}, {}, folder) != NulInside::nothing) return EINVAL;
  return posix_spawn_file_actions_addchdir_np(&how.actions, folder.c_str());
}

ProcessError error_of(int code) { return {os_error_text(code), code}; }

// pkexec clears the environment and sets HOME to root's. The elevated program
// gets what it needs to reach the user's display, the user's own folders (so the
// program finds the same data and settings) and the user's sound server.
std::vector<std::string> pkexec_args(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> out{"env"};
  for (const char* name :
       {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
        "XDG_STATE_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "XDG_RUNTIME_DIR", "PULSE_SERVER"}) {
    if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
  }
  out.push_back(program.string());
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// A hidden run; with a deadline, the program runs in a process group of its own,
// and what is still running of it then, the programs it started included, is killed.
Expected<ProcessOutput, ProcessError> run_hidden_until(const fs::path& program, const std::vector<std::string>& args,
                                                       std::optional<std::chrono::steady_clock::time_point> deadline) {
  Pipe out, err;
  if (int e = make_pipe(out)) return unexpected(error_of(e));
  if (int e = make_pipe(err)) return unexpected(error_of(e));
  Spawn how;
  if (deadline) {
    short flags = 0;
    posix_spawnattr_getflags(&how.attr, &flags);
    posix_spawnattr_setflags(&how.attr, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
    posix_spawnattr_setpgroup(&how.attr, 0);
  }
  posix_spawn_file_actions_addopen(&how.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&how.actions, out.write.fd, 1);
  posix_spawn_file_actions_adddup2(&how.actions, err.write.fd, 2);
  pid_t pid = 0;
  if (int e = spawn(pid, program, args, how)) return unexpected(error_of(e));
  out.write.reset();
  err.write.reset();

  // Both pipes are read together, so a child that fills one while we wait on the
  // other never blocks.
  ProcessOutput result;
  pollfd fds[2] = {{out.read.fd, POLLIN, 0}, {err.read.fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.stdout_bytes, &result.stderr_bytes};
  int open_count = 2;
  int read_error = 0;
  char buffer[16384];
  bool timed_out = false;
  while (open_count > 0) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // Reading stops here too: a child of its own may hold the pipes open after it.
        // The group outlives its first member while a child of it runs.
        ::kill(-pid, SIGKILL);
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1000));
    }
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        if (n < 0) read_error = errno;
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  if (int e = wait_for(pid, status)) return unexpected(error_of(e));
  if (timed_out)
    return unexpected(ProcessError{"the program did not end within its time limit and was ended", 0, true});
  if (read_error) return unexpected(error_of(read_error));
  result.exit_code = exit_code_of(status);
  return result;
}

}  // namespace

Expected<ProcessOutput, ProcessError> PosixProcesses::run_hidden(const fs::path& program,
                                                                 const std::vector<std::string>& args) {
  return run_hidden_until(program, args, std::nullopt);
}

Expected<ProcessOutput, ProcessError> PosixProcesses::run_hidden_limited(const fs::path& program,
                                                                         const std::vector<std::string>& args,
                                                                         std::uint32_t limit_ms) {
  return run_hidden_until(program, args, std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms));
}

Expected<void, ProcessError> PosixProcesses::start_detached(const fs::path& program,
                                                            const std::vector<std::string>& args,
                                                            const DetachedStart& how) {
  Spawn spawn_how;
  if (int e = add_chdir(spawn_how, how.working_folder)) return unexpected(error_of(e));
  pid_t pid = 0;
  if (int e = spawn(pid, program, args, spawn_how)) return unexpected(error_of(e));
  reap_later(pid);
  return {};
}

Expected<std::uint32_t, ProcessError> PosixProcesses::run_and_wait(const fs::path& program,
                                                                   const std::vector<std::string>& args,
                                                                   const fs::path& working_folder) {
  Spawn how;
  if (int e = add_chdir(how, working_folder)) return unexpected(error_of(e));
  pid_t pid = 0;
  if (int e = spawn(pid, program, args, how)) return unexpected(error_of(e));
  int status = 0;
  if (int e = wait_for(pid, status)) return unexpected(error_of(e));
  return exit_code_of(status);
}

Expected<std::uint32_t, ElevatedRunError> PosixProcesses::run_elevated_and_wait(const fs::path& program,
                                                                                const std::vector<std::string>& args,
                                                                                std::uint32_t limit_ms) {
  const bool root = start_directly();
  Spawn how;
  pid_t pid = 0;
  const int e = root ? spawn(pid, program, args, how) : spawn(pid, "pkexec", pkexec_args(program, args), how);
  if (e) return unexpected(ElevatedRunError{ElevatedRunFailure::start_failed, static_cast<std::uint32_t>(e)});

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return unexpected(ElevatedRunError{ElevatedRunFailure::wait_failed, 0});
    if (std::chrono::steady_clock::now() >= deadline) {
      reap_later(pid);
      return unexpected(ElevatedRunError{ElevatedRunFailure::timed_out, 0});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::uint32_t code = exit_code_of(status);
  if (!root) {
    if (auto refused = pkexec_refusal(code)) return unexpected(*refused);
  }
  return code;
}

Expected<void, ElevatedRunError> PosixProcesses::start_elevated(const fs::path& program,
                                                                const std::vector<std::string>& args) {
  Spawn how;
  pid_t pid = 0;
  if (start_directly()) {
    if (int e = spawn(pid, program, args, how)) {
      return unexpected(ElevatedRunError{ElevatedRunFailure::start_failed, static_cast<std::uint32_t>(e)});
    }
    reap_later(pid);
    return {};
  }
  if (int e = spawn(pid, "pkexec", pkexec_args(program, args), how)) {
    return unexpected(ElevatedRunError{ElevatedRunFailure::start_failed, static_cast<std::uint32_t>(e)});
  }
  // As with the Windows consent prompt, the answer is awaited: pkexec either ends
  // with its own refusal codes, or replaces itself with the program once allowed.
  const std::string comm_path = "/proc/" + std::to_string(pid) + "/comm";
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (auto refused = pkexec_refusal(exit_code_of(status))) return unexpected(*refused);
      return {};  // the program ran, and has ended already
    }
    if (done < 0 && errno != EINTR) return unexpected(ElevatedRunError{ElevatedRunFailure::wait_failed, 0});
    std::ifstream comm(comm_path);
    std::string name;
    if (comm && std::getline(comm, name) && name != "pkexec") {
      reap_later(pid);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

Expected<std::uint32_t, ElevatedRunError> PosixProcesses::run_elevated_in(const fs::path&,
                                                                          const std::vector<std::string>&,
                                                                          const fs::path&, bool) {
  // No program asks for administrator rights by itself here, so no start falls back
  // to this; the rights are asked for with run_elevated_and_wait and start_elevated.
  return unexpected(ElevatedRunError{ElevatedRunFailure::start_failed, static_cast<std::uint32_t>(ENOTSUP)});
}

Expected<void, ProcessError> PosixProcesses::open_web_address(const std::string& url) {
  return start_detached("xdg-open", {url}, {});
}

Expected<void, RevealError> PosixProcesses::reveal_file(const fs::path& file) {
  // xdg-open cannot select a file, so the file manager opens the folder that holds it.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  Spawn how;
  pid_t pid = 0;
  if (int e = spawn(pid, "xdg-open", {folder.string()}, how)) {
    return unexpected(RevealError{static_cast<std::uint32_t>(e), os_error_text(e), RevealError::Step::start});
  }
  reap_later(pid);
  return {};
}

bool PosixProcesses::is_elevated() { return ::geteuid() == 0; }

}  // namespace zv
