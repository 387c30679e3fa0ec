#include <cstdio>
#include <cstdlib>

#include "platform/windows/shell/internal.h"

namespace zv::win32 {
namespace {

// How long a later copy waits for the first copy: to make its host window (right
// after it took the guard), or, when it is ending, to end, after which the later
// copy takes the guard itself.
constexpr DWORD kWaitForFirstCopyMs = 30'000;
// How long one hand-over waits for the first copy's loop to take it.
constexpr UINT kHandOverAnswerMs = 2000;

// The message: the working folder, then each argument, each ended by a NUL, in UTF-8.
std::string hand_over_text() {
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
  return text;
}

// Hands this copy's command line and working folder to the first copy's host
// window. True only when its loop took it: a copy that is ending answers FALSE,
// and one whose loop has ended answers nothing.
bool hand_over(const std::string& identifier, std::string& text) {
  HWND first = FindWindowW(host_class(identifier).c_str(), nullptr);
  if (!first) return false;
  COPYDATASTRUCT data{};
  data.dwData = kSecondInstanceData;
  data.cbData = static_cast<DWORD>(text.size());
  data.lpData = text.data();
  // The first copy may bring its window to the front: the user started this one.
  DWORD first_process = 0;
  GetWindowThreadProcessId(first, &first_process);
  AllowSetForegroundWindow(first_process);
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                             kHandOverAnswerMs, &result) != 0 &&
         result == TRUE;
}

// The guard, or null once the first copy took this start (or never answered).
// Access denied: the mutex exists and belongs to a copy of higher integrity (an
// elevated one), which runs all the same.
Expected<HANDLE, shell::ShellError> take_guard_or_hand_over(const std::string& identifier) {
  const std::wstring name = mutex_name(identifier);
  std::string text = hand_over_text();
  const ULONGLONG until = GetTickCount64() + kWaitForFirstCopyMs;
  while (true) {
    HANDLE guard = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (guard && error != ERROR_ALREADY_EXISTS) return guard;
    if (guard) CloseHandle(guard);
    if (!guard && error != ERROR_ACCESS_DENIED) {
      return unexpected(
          shell::ShellError{"the single-instance guard cannot be made (os error " + std::to_string(error) + ")"});
    }
    if (hand_over(identifier, text)) return nullptr;
    if (GetTickCount64() >= until) {
      std::fputs("[澜岑] the running copy took neither this start nor ended; this copy ends\n", stderr);
      std::fflush(stderr);
      return nullptr;
    }
    Sleep(50);
  }
}

class Win32Builder final : public shell::CoreBuilder {
 public:
  explicit Win32Builder(Win32ShellOptions& options) : options_(options) {}

  Expected<shell::BuiltApp, shell::ShellError> build(shell::ShellContext context) override {
    HANDLE guard = nullptr;
    if (wants_single_instance()) {
      auto taken = take_guard_or_hand_over(context.identifier);
      if (!taken) return unexpected(taken.error());
      if (!*taken) return shell::BuiltApp{};
      guard = *taken;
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
