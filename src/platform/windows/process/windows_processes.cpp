#include "platform/windows/process/windows_processes.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "base/os_error.h"
#include "base/path_display.h"
#include "base/utf.h"
#include "base/wide_text.h"
#include "base/windows_command_line.h"
#include "platform/windows/process/start_again.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

ProcessError last_error() {
  const int code = static_cast<int>(GetLastError());
  return {os_error_text(code), code};
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

std::wstring command_line(const fs::path& program, const std::vector<std::string>& args) {
  return wide(windows_command_line(path_display(program), args));
}

std::wstring parameters(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "" : " ") + quote_windows_argument(a);
  return wide(line);
}

// The system's error for a NUL inside what a start would hand over; 0 for none.
DWORD nul_error(NulInside where) {
  switch (where) {
    case NulInside::nothing:
      return 0;
    case NulInside::file:
      return ERROR_INVALID_NAME;
    case NulInside::argument:
      return ERROR_BAD_ARGUMENTS;
  }
  return ERROR_BAD_ARGUMENTS;
}

// Starts a process; `inherit` lists the only handles it gets (its standard handles).
bool create(const fs::path& program, const std::vector<std::string>& args, DWORD flags, const fs::path& folder,
            STARTUPINFOEXW& startup, std::vector<HANDLE> inherit, PROCESS_INFORMATION& info) {
  if (const DWORD refused = nul_error(nul_inside(program, args, folder))) {
    SetLastError(refused);
    return false;
  }
  const std::wstring line = command_line(program, args);
  const std::wstring application = program.wstring();
  const std::wstring working = folder.wstring();
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
  std::vector<unsigned char> attribute_storage;
  if (!inherit.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_storage.resize(size);
    attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return false;
    }
    startup.lpAttributeList = attributes;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  static_assert(kStartEndedEarly == ERROR_INTERNAL_ERROR);
  const bool ok = start_again_if_ended_early(
      [&] {
        // CreateProcessW may write into the line it is given: each attempt gets a fresh copy.
        std::wstring attempt_line = line;
        return CreateProcessW(application.c_str(), attempt_line.data(), nullptr, nullptr,
                              inherit.empty() ? FALSE : TRUE, flags, nullptr,
                              working.empty() ? nullptr : working.c_str(), &startup.StartupInfo, &info) != FALSE;
      },
      [] { return GetLastError(); });
  const DWORD error = GetLastError();
  if (attributes) DeleteProcThreadAttributeList(attributes);
  SetLastError(error);
  return ok;
}

void read_all(HANDLE pipe, std::string& out) {
  char buffer[16384];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
}

ElevatedRunError shell_error(DWORD code) {
  if (code == ERROR_CANCELLED) return {ElevatedRunFailure::cancelled, code};
  return {ElevatedRunFailure::start_failed, code};
}

// COM for a call of the shell's verbs, which may hand the work to shell extensions:
// a single-threaded apartment, as the shell asks of its callers. A thread already in
// an apartment keeps it; only an initialisation made here is undone.
class ShellComScope {
 public:
  ShellComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ShellComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ShellComScope(const ShellComScope&) = delete;
  ShellComScope& operator=(const ShellComScope&) = delete;

 private:
  HRESULT result_;
};

// The "runas" verb through ShellExecuteExW: the consent prompt, then the program with
// these parameters in `folder` (empty: the caller's). Answers its process, or null when
// the shell gave none.
Expected<HANDLE, ElevatedRunError> shell_runas(const fs::path& program, const std::vector<std::string>& args,
                                               const fs::path& folder) {
  if (const DWORD refused = nul_error(nul_inside(program, args, folder))) {
    return unexpected(ElevatedRunError{ElevatedRunFailure::start_failed, refused});
  }
  const std::wstring file = program.wstring();
  const std::wstring params = parameters(args);
  const std::wstring directory = folder.wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = params.empty() ? nullptr : params.c_str();
  info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
  info.nShow = SW_SHOWNORMAL;
  ShellComScope com;
  if (!ShellExecuteExW(&info)) return unexpected(shell_error(GetLastError()));
  return info.hProcess;
}

// Waits for an elevated program at most `limit_ms` (INFINITE: no limit).
Expected<std::uint32_t, ElevatedRunError> wait_elevated(HANDLE started, DWORD limit_ms) {
  if (!started) return unexpected(ElevatedRunError{ElevatedRunFailure::no_process_handle, 0});
  Handle process(started);
  const DWORD waited = WaitForSingleObject(process.h, limit_ms);
  if (waited == WAIT_TIMEOUT) return unexpected(ElevatedRunError{ElevatedRunFailure::timed_out, 0});
  if (waited != WAIT_OBJECT_0) return unexpected(ElevatedRunError{ElevatedRunFailure::wait_failed, GetLastError()});
  DWORD code = 0;
  if (!GetExitCodeProcess(process.h, &code)) {
    return unexpected(ElevatedRunError{ElevatedRunFailure::exit_code_unreadable, GetLastError()});
  }
  return static_cast<std::uint32_t>(code);
}

}  // namespace

namespace {

// The outputs of a hidden run, each pipe drained by a thread of its own, so a child
// that fills one never blocks. A program it started with its handles inherited
// holds the pipes open after it: `wait_until` says whether both reached their end.
class PipeReaders {
 public:
  PipeReaders(HANDLE out, HANDLE err, ProcessOutput& output)
      : err_([this, err, &output] { drain(err, output.stderr_bytes); }),
        out_([this, out, &output] { drain(out, output.stdout_bytes); }) {}
  PipeReaders(const PipeReaders&) = delete;
  PipeReaders& operator=(const PipeReaders&) = delete;
  ~PipeReaders() {
    out_.join();
    err_.join();
  }
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return ended_.wait_until(lock, deadline, [this] { return open_ == 0; });
  }

 private:
  void drain(HANDLE pipe, std::string& out) {
    read_all(pipe, out);
    {
      std::lock_guard lock(mutex_);
      --open_;
    }
    ended_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  int open_ = 2;
  std::thread err_, out_;
};

// A hidden run; with a limit, the program runs in a job of its own, and at the limit
// what is still running of it, the programs it started included, is ended, as is a
// run whose pipes are still held open then.
Expected<ProcessOutput, ProcessError> run_hidden_within(const fs::path& program, const std::vector<std::string>& args,
                                                        std::optional<std::chrono::milliseconds> limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle in_read, in_write, out_read, out_write, err_read, err_write;
  if (!CreatePipe(&in_read.h, &in_write.h, &inheritable, 0) ||
      !CreatePipe(&out_read.h, &out_write.h, &inheritable, 0) ||
      !CreatePipe(&err_read.h, &err_write.h, &inheritable, 0)) {
    return unexpected(last_error());
  }
  // Only the child's ends are inherited; its standard input ends at once.
  SetHandleInformation(in_write.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
  in_write.reset();

  // The job holds the program before it runs, so every program it starts is in it too.
  Handle job;
  if (limit) job.h = CreateJobObjectW(nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in_read.h;
  startup.StartupInfo.hStdOutput = out_write.h;
  startup.StartupInfo.hStdError = err_write.h;
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_NO_WINDOW | (job.h ? CREATE_SUSPENDED : 0);
  if (!create(program, args, flags, {}, startup, {in_read.h, out_write.h, err_write.h}, info)) {
    return unexpected(last_error());
  }
  Handle process(info.hProcess), thread(info.hThread);
  if (job.h) {
    // Without the job (a system that refuses it) only the program itself is ended.
    if (!AssignProcessToJobObject(job.h, process.h)) job.reset();
    ResumeThread(thread.h);
  }
  in_read.reset();
  out_write.reset();
  err_write.reset();

  ProcessOutput output;
  DWORD waited = WAIT_FAILED;
  bool timed_out = false;
  {
    PipeReaders readers(out_read.h, err_read.h, output);
    if (!limit) {
      waited = WaitForSingleObject(process.h, INFINITE);
    } else {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      waited =
          WaitForSingleObject(process.h, static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, INFINITE - 1)));
      timed_out = waited == WAIT_TIMEOUT || (waited == WAIT_OBJECT_0 && !readers.wait_until(deadline));
      if (timed_out) {
        // Ended, every holder of the pipes' other ends closes them and both readers finish.
        if (job.h) TerminateJobObject(job.h, 1);
        TerminateProcess(process.h, 1);
      }
    }
  }
  if (timed_out) {
    return unexpected(ProcessError{"the program did not end within its time limit and was ended", 0, true});
  }
  if (waited != WAIT_OBJECT_0) return unexpected(last_error());
  DWORD code = 0;
  if (!GetExitCodeProcess(process.h, &code)) return unexpected(last_error());
  output.exit_code = code;
  return output;
}

}  // namespace

Expected<ProcessOutput, ProcessError> WindowsProcesses::run_hidden(const fs::path& program,
                                                                   const std::vector<std::string>& args) {
  return run_hidden_within(program, args, std::nullopt);
}

Expected<ProcessOutput, ProcessError> WindowsProcesses::run_hidden_limited(const fs::path& program,
                                                                           const std::vector<std::string>& args,
                                                                           std::uint32_t limit_ms) {
  return run_hidden_within(program, args, std::chrono::milliseconds(limit_ms));
}

Expected<void, ProcessError> WindowsProcesses::start_detached(const fs::path& program,
                                                              const std::vector<std::string>& args,
                                                              const DetachedStart& how) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!create(program, args, how.hide_console ? CREATE_NO_WINDOW : 0, how.working_folder, startup, {}, info)) {
    return unexpected(last_error());
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

Expected<std::uint32_t, ProcessError> WindowsProcesses::run_and_wait(const fs::path& program,
                                                                     const std::vector<std::string>& args,
                                                                     const fs::path& working_folder) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!create(program, args, 0, working_folder, startup, {}, info)) return unexpected(last_error());
  Handle process(info.hProcess), thread(info.hThread);
  if (WaitForSingleObject(process.h, INFINITE) != WAIT_OBJECT_0) return unexpected(last_error());
  DWORD code = 0;
  if (!GetExitCodeProcess(process.h, &code)) return unexpected(last_error());
  return static_cast<std::uint32_t>(code);
}

Expected<std::uint32_t, ElevatedRunError> WindowsProcesses::run_elevated_and_wait(const fs::path& program,
                                                                                  const std::vector<std::string>& args,
                                                                                  std::uint32_t limit_ms) {
  auto started = shell_runas(program, args, {});
  if (!started) return unexpected(started.error());
  return wait_elevated(*started, limit_ms);
}

Expected<std::uint32_t, ElevatedRunError> WindowsProcesses::run_elevated_in(const fs::path& program,
                                                                            const std::vector<std::string>& args,
                                                                            const fs::path& working_folder, bool wait) {
  auto started = shell_runas(program, args, working_folder);
  if (!started) return unexpected(started.error());
  if (wait) return wait_elevated(*started, INFINITE);
  if (*started) CloseHandle(*started);
  return 0u;
}

Expected<void, ElevatedRunError> WindowsProcesses::start_elevated(const fs::path& program,
                                                                  const std::vector<std::string>& args) {
  if (const DWORD refused = nul_error(nul_inside(program, args))) {
    return unexpected(ElevatedRunError{ElevatedRunFailure::start_failed, refused});
  }
  const std::wstring file = program.wstring();
  const std::wstring params = parameters(args);
  ShellComScope com;
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, L"runas", file.c_str(), params.empty() ? nullptr : params.c_str(), nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return unexpected(shell_error(GetLastError()));
}

Expected<void, ProcessError> WindowsProcesses::open_web_address(const std::string& url) {
  // The address is the file of the shell's default verb: no command interpreter reads it.
  if (const DWORD refused = nul_error(nul_inside({}, {url}))) {
    return unexpected(ProcessError{os_error_text(static_cast<int>(refused)), static_cast<int>(refused)});
  }
  const std::wstring address = wide(url);
  ShellComScope com;
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return unexpected(last_error());
}

Expected<void, RevealError> WindowsProcesses::reveal_file(const fs::path& file) {
  // A thread already in a single-threaded apartment counts (S_FALSE); only an
  // initialisation made here is balanced.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto failed = [](HRESULT result, RevealError::Step step) {
    return unexpected(RevealError{static_cast<std::uint32_t>(result), os_error_text(static_cast<int>(result)), step});
  };
  if (const DWORD refused = nul_error(nul_inside(file, {}))) {
    if (SUCCEEDED(init)) CoUninitialize();
    return failed(HRESULT_FROM_WIN32(refused), RevealError::Step::locate);
  }
  PIDLIST_ABSOLUTE list = nullptr;
  const HRESULT parsed = SHParseDisplayName(file.wstring().c_str(), nullptr, &list, 0, nullptr);
  if (FAILED(parsed) || list == nullptr) {
    if (SUCCEEDED(init)) CoUninitialize();
    return failed(parsed, RevealError::Step::locate);
  }
  const HRESULT selected = SHOpenFolderAndSelectItems(list, 0, nullptr, 0);
  ILFree(list);
  if (SUCCEEDED(init)) CoUninitialize();
  if (FAILED(selected)) return failed(selected, RevealError::Step::select);
  return {};
}

bool WindowsProcesses::is_elevated() { return IsUserAnAdmin() != FALSE; }

}  // namespace zv
