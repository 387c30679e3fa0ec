#include <cstdio>
#include <cstdlib>

#include "platform/windows/shell/internal.h"

namespace zv::win32 {
namespace {

// How long a second copy looks for the first copy's host window, which the first
// copy makes right after it took the guard.
constexpr DWORD kFindFirstCopyMs = 10'000;

// Hands this copy's command line and working folder to the first copy's host
// window. The first copy makes that window just after taking the guard, so it is
// looked for a while before giving up.
void hand_over(const std::string& identifier) {
  const std::wstring class_name = host_class(identifier);
  HWND first = nullptr;
  const ULONGLONG until = GetTickCount64() + kFindFirstCopyMs;
  while (!(first = FindWindowW(class_name.c_str(), nullptr)) && GetTickCount64() < until) Sleep(50);
  if (!first) return;
  std::string text;
  std::vector<wchar_t> folder(MAX_PATH * 4);
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  if (length > 0 && length < folder.size()) text = narrow(std::wstring_view(folder.data(), length));
  text.push_back('\0');
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; args && i < count; ++i) {
    text += narrow(args[i]);
    text.push_back('\0');
  }
  if (args) LocalFree(args);
  COPYDATASTRUCT data{};
  data.dwData = kSecondInstanceData;
  data.cbData = static_cast<DWORD>(text.size());
  data.lpData = text.data();
  // The first copy may bring its window to the front: the user started this one.
  DWORD first_process = 0;
  GetWindowThreadProcessId(first, &first_process);
  AllowSetForegroundWindow(first_process);
  DWORD_PTR result = 0;
  SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &result);
}

class Win32Builder final : public shell::CoreBuilder {
 public:
  explicit Win32Builder(Win32ShellOptions& options) : options_(options) {}

  Expected<shell::BuiltApp, shell::ShellError> build(shell::ShellContext context) override {
    HANDLE guard = nullptr;
    if (wants_single_instance()) {
      guard = CreateMutexW(nullptr, FALSE, mutex_name(context.identifier).c_str());
      const DWORD error = GetLastError();
      // Access denied: the mutex exists and belongs to a copy of higher integrity
      // (an elevated one), which runs all the same.
      if (!guard && error == ERROR_ACCESS_DENIED) {
        hand_over(context.identifier);
        return shell::BuiltApp{};
      }
      if (guard && error == ERROR_ALREADY_EXISTS) {
        CloseHandle(guard);
        hand_over(context.identifier);
        return shell::BuiltApp{};
      }
      if (!guard) {
        return unexpected(
            shell::ShellError{"the single-instance guard cannot be made (os error " + std::to_string(error) + ")"});
      }
    }
    // Owned by nobody: the application lives until the process ends.
    auto* app = new Win32App(std::move(context), std::move(parts_), guard, options_.primitives);
    if (auto made = app->make_host(); !made) return unexpected(made.error());
    if (options_.on_built) options_.on_built(*app);
    return shell::BuiltApp{app};
  }

 private:
  Win32ShellOptions& options_;
};

class Win32Shell final : public shell::Shell {
 public:
  explicit Win32Shell(Win32ShellOptions options) : options_(std::move(options)) {}
  std::unique_ptr<shell::Builder> create_builder() override { return std::make_unique<Win32Builder>(options_); }

 private:
  Win32ShellOptions options_;
};

}  // namespace

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);
}

std::unique_ptr<shell::Shell> make_win32_shell(Win32ShellOptions options) {
  return std::make_unique<Win32Shell>(std::move(options));
}

}  // namespace zv::win32
