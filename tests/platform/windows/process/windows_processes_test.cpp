#include "platform/windows/process/windows_processes.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "../../process_start_outcome.h"
#include "apo_integration/eqapo_installer_location.h"
#include "base/os_error.h"
#include "base/path_display.h"
#include "base/utf.h"
#include "base/windows_command_line.h"
#include "platform/windows/process/start_again.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

fs::path helper() {
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  return fs::path(own).parent_path() / "zv_echo_args.exe";
}

std::wstring wide(const std::string& text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* text) {
  const std::wstring_view view(text);
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(view.data()), view.size()));
}

std::string bracketed(const std::vector<std::string>& args) {
  std::string lines;
  for (const auto& a : args) lines += "[" + a + "]\n";
  return lines;
}

// Arguments whose quoting goes wrong in the usual ways.
const std::vector<std::string> kTrickyArguments = {
    "plain",
    "two words",
    "",
    "a\"b",
    "\"",
    "\"quoted\"",
    "trailing\\",
    "trailing two\\\\",
    "back\\\\slash\\\"q",
    "\\\\server\\share\\a b\\",
    "tab\there",
    "line\nbreak",
    "&|%^<>()!",
    "*?",
    "澜岑 C:\\用户\\ü",
    "😀",
};

class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() / ("zv-process-" + std::to_string(GetCurrentProcessId()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The file a started program writes under its final name once it is complete.
std::optional<std::string> wait_for_file(const fs::path& file) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WindowsCommandLine, TheSystemsParserGetsEveryArgumentBack) {
  const std::string program = "C:\\Program Files\\Zorvelin 3\\zorvelin.exe";
  auto split = [](const std::string& line) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(wide(line).c_str(), &count);
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i) items.push_back(narrow(argv[i]));
    LocalFree(argv);
    return items;
  };
  for (const std::string& arg : kTrickyArguments) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(split(windows_command_line(program, {arg})), (std::vector<std::string>{program, arg}));
  }
  std::vector<std::string> all = {program};
  all.insert(all.end(), kTrickyArguments.begin(), kTrickyArguments.end());
  EXPECT_EQ(split(windows_command_line(program, kTrickyArguments)), all);

  // Our own reading of command lines splits as the system does.
  const std::string lines[] = {
      "prog a b",
      "\"C:\\a b\\prog.exe\" x",
      "C:\\a\\prog.exe \"x y\" z",
      "prog a\\\\\\\"b c",
      "prog a\\\\b \"c\\\\\" d",
      "prog \"a\\\"b\" \"\" e",
      "prog  lots   of\t\tblanks ",
      "prog \"unterminated arg",
      "\"C:\\a\\pro\"g.exe x",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parse_windows_command_line(line), split(line));
  }
}

TEST(WindowsProcesses, ArgumentsArriveExactlyAsGiven) {
  WindowsProcesses processes;
  auto run = processes.run_hidden(helper(), kTrickyArguments);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, 0u);
  EXPECT_EQ(run->stdout_bytes, bracketed(kTrickyArguments));
}

TEST(WindowsProcesses, OutputsExitCodeAndStandardInput) {
  WindowsProcesses processes;
  auto exit = processes.run_hidden(helper(), {"--exit", "7"});
  ASSERT_TRUE(exit) << exit.error().message;
  EXPECT_EQ(exit->exit_code, 7u);
  EXPECT_EQ(exit->stdout_bytes, "out");
  EXPECT_EQ(exit->stderr_bytes, "err");

  auto input = processes.run_hidden(helper(), {"--stdin"});
  ASSERT_TRUE(input) << input.error().message;
  EXPECT_EQ(input->stdout_bytes, "0");

  auto big = processes.run_hidden(helper(), {"--big"});
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(big->stderr_bytes.size(), 3000000u);
  EXPECT_EQ(big->stdout_bytes.size(), 2000000u);

  auto waited = processes.run_and_wait(helper(), {"--exit", "3"}, helper().parent_path());
  ASSERT_TRUE(waited) << waited.error().message;
  EXPECT_EQ(*waited, 3u);
}

TEST(WindowsProcesses, AHiddenRunHasAConsoleOfItsOwn) {
  // Without CREATE_NO_WINDOW a console program shares its parent's console (or,
  // without one, gets a window of its own); with it, a console without a window
  // that holds only the child.
  WindowsProcesses processes;
  auto run = processes.run_hidden(helper(), {"--console"});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->stdout_bytes, "1");
}

// A start that wine reports as ended before its start-up completed is made again; any
// other failure, and the last allowed attempt, are final with their own error.
TEST(WindowsProcesses, AStartThatEndedEarlyIsMadeAgain) {
  struct Case {
    const char* name;
    std::vector<DWORD> failures;  // the error of each failed attempt, in turn; then it starts
    bool started;
    int attempts;
    DWORD error;
  };
  const Case cases[] = {
      {"first attempt starts", {}, true, 1, 0},
      {"ended early once", {ERROR_INTERNAL_ERROR}, true, 2, 0},
      {"ended early twice", {ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR}, true, 3, 0},
      {"ended early every time",
       {ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR},
       false,
       3,
       ERROR_INTERNAL_ERROR},
      {"missing program", {ERROR_FILE_NOT_FOUND}, false, 1, ERROR_FILE_NOT_FOUND},
      {"missing after ending early", {ERROR_INTERNAL_ERROR, ERROR_FILE_NOT_FOUND}, false, 2, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int attempts = 0;
    SetLastError(0);
    const bool started = start_again_if_ended_early(
        [&] {
          ++attempts;
          if (static_cast<std::size_t>(attempts) > c.failures.size()) return true;
          SetLastError(c.failures[attempts - 1]);
          return false;
        },
        [] { return GetLastError(); });
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(attempts, c.attempts);
    if (!started) EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(WindowsProcesses, FailedStartGivesTheSystemText) {
  WindowsProcesses processes;
  auto missing = processes.run_hidden(helper().parent_path() / "no-such-program.exe", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos) << missing.error().message;
}

// The system reads each text up to its first NUL: a start whose file, folder or
// argument holds one is refused with the file or argument error, never run with
// the text cut short.
TEST(WindowsProcesses, ANulInsideIsRefusedNotCut) {
  WindowsProcesses processes;
  const std::string cut_exit(
      "7\0"
      "9",
      3);
  fs::path cut_program = helper();
  cut_program += std::wstring(L"\0x", 2);
  const fs::path cut_folder = helper().parent_path() / std::wstring(L"a\0b", 3);
  using test::elevated_start_error_code;
  using test::start_error_code;
  struct Start {
    const char* name;
    std::function<std::optional<int>()> start;
    int error;
  };
  const std::vector<Start> starts = {
      {"hidden run, argument",
       [&] {
         return start_error_code(processes.run_hidden(helper(), {"--exit", cut_exit}));
       },
       ERROR_BAD_ARGUMENTS},
      {"hidden run, file",
       [&] {
         return start_error_code(processes.run_hidden(cut_program, {"--exit", "7"}));
       },
       ERROR_INVALID_NAME},
      {"run and wait, argument",
       [&] {
         return start_error_code(processes.run_and_wait(helper(), {"--exit", cut_exit}, helper().parent_path()));
       },
       ERROR_BAD_ARGUMENTS},
      {"run and wait, folder",
       [&] {
         return start_error_code(processes.run_and_wait(helper(), {"--exit", "7"}, cut_folder));
       },
       ERROR_INVALID_NAME},
      {"detached, argument",
       [&] {
         return start_error_code(processes.start_detached(helper(), {"--exit", cut_exit}, {}));
       },
       ERROR_BAD_ARGUMENTS},
      {"elevated run, argument",
       [&] {
         return elevated_start_error_code(processes.run_elevated_and_wait(helper(), {"--exit", cut_exit}, 120000));
       },
       ERROR_BAD_ARGUMENTS},
      {"elevated start, argument",
       [&] {
         return elevated_start_error_code(processes.start_elevated(helper(), {"--exit", cut_exit}));
       },
       ERROR_BAD_ARGUMENTS},
  };
  for (const Start& s : starts) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.start(), std::optional<int>(s.error));
  }
  auto address = processes.open_web_address(std::string("zv-nowhere:a\0b", 14));
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().code, ERROR_BAD_ARGUMENTS);
}

TEST(WindowsProcesses, ElevatedRunWaitsAndGivesTheExitCode) {
  TempFolder folder;
  WindowsProcesses processes;
  auto code = processes.run_elevated_and_wait(helper(), {"--exit", "7"}, 120000);
  ASSERT_TRUE(code) << static_cast<int>(code.error().failure) << " " << code.error().os_code;
  EXPECT_EQ(*code, 7u);

  // The parameters reach the elevated program as the same arguments. The run has
  // ended when the answer comes, so the file is there without waiting.
  const fs::path file = folder.path() / "args.txt";
  std::vector<std::string> args = {"--args-to", path_display(file)};
  args.insert(args.end(), kTrickyArguments.begin(), kTrickyArguments.end());
  auto written = processes.run_elevated_and_wait(helper(), args, 120000);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 0u);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(wait_for_file(file), bracketed(kTrickyArguments));
}

// A limited hidden run answers like a plain one within its limit; a program
// still running at the limit is ended, and the run says it timed out.
TEST(WindowsProcesses, ALimitedHiddenRunEndsAProgramThatOutlivesIt) {
  WindowsProcesses processes;
  auto quick = processes.run_hidden_limited(helper(), {"--exit", "7"}, 120000);
  ASSERT_TRUE(quick) << quick.error().message;
  EXPECT_EQ(quick->exit_code, 7u);
  EXPECT_EQ(quick->stdout_bytes, "out");

  const std::wstring name = L"zv-hidden-hold-" + std::to_wstring(GetCurrentProcessId());
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  // Never set: the program cannot end by itself.
  auto held = processes.run_hidden_limited(helper(), {"--hold", narrow(name.c_str())}, 0);
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().timed_out);
  CloseHandle(event);
}

// A program that has ended may leave one it started holding the run's pipes: the
// limit still holds, and that program is ended with it.
TEST(WindowsProcesses, ALimitedHiddenRunEndsWhatTheProgramLeftRunning) {
  const std::wstring hold = L"zv-holder-hold-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring started = L"zv-holder-started-" + std::to_wstring(GetCurrentProcessId());
  HANDLE hold_event = CreateEventW(nullptr, TRUE, FALSE, hold.c_str());
  HANDLE started_event = CreateEventW(nullptr, TRUE, FALSE, started.c_str());
  ASSERT_NE(hold_event, nullptr);
  ASSERT_NE(started_event, nullptr);
  WindowsProcesses processes;
  // A limit that strikes before the holder is up ends the program alone, which shows
  // nothing: the run is repeated with a longer one until the holder was there.
  bool held_past_the_program = false;
  for (std::uint32_t limit_ms = 1000; limit_ms <= 64000 && !held_past_the_program; limit_ms *= 2) {
    SCOPED_TRACE(limit_ms);
    ResetEvent(started_event);
    auto run = std::async(std::launch::async, [&] {
      return processes.run_hidden_limited(helper(), {"--leave-holder", narrow(hold.c_str()), narrow(started.c_str())},
                                          limit_ms);
    });
    // The holder ends only when the event is set: a run still waiting well past its
    // limit waits for it, and is let go so the test can report it.
    const bool answered =
        run.wait_for(std::chrono::milliseconds(limit_ms) + std::chrono::seconds(60)) == std::future_status::ready;
    if (!answered) SetEvent(hold_event);
    auto result = run.get();
    held_past_the_program = WaitForSingleObject(started_event, 0) == WAIT_OBJECT_0;
    EXPECT_TRUE(answered) << "the run waited for the program its program left running";
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().timed_out) << result.error().message;
    if (!answered) break;
  }
  EXPECT_TRUE(held_past_the_program) << "the holder was never started within a limit";
  CloseHandle(started_event);
  CloseHandle(hold_event);
}

TEST(WindowsProcesses, ElevatedRunPastItsLimitLeavesTheProgramRunning) {
  const std::wstring name = L"zv-hold-" + std::to_wstring(GetCurrentProcessId());
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  WindowsProcesses processes;
  // The program waits for the event, which is set only afterwards: it cannot have
  // ended within a limit of 0.
  auto held = processes.run_elevated_and_wait(helper(), {"--hold", narrow(name.c_str())}, 0);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().failure, ElevatedRunFailure::timed_out);
  SetEvent(event);
  CloseHandle(event);
}

TEST(WindowsProcesses, ElevatedStartWithoutWaiting) {
  TempFolder folder;
  WindowsProcesses processes;
  const fs::path file = folder.path() / "started.txt";
  auto started = processes.start_elevated(helper(), {"--args-to", path_display(file), "two words", "a\"b"});
  ASSERT_TRUE(started) << started.error().os_code;
  EXPECT_EQ(wait_for_file(file), "[two words]\n[a\"b]\n");

  auto missing = processes.start_elevated(helper().parent_path() / "no-such-program.exe", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().failure, ElevatedRunFailure::start_failed);
  EXPECT_EQ(missing.error().os_code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

// The consent prompt's start with a working folder: a relative file name the program
// is given lands in that folder, so the folder is shown by where the file appears.
TEST(WindowsProcesses, ElevatedRunInAFolderWithOrWithoutTheWait) {
  TempFolder folder;
  WindowsProcesses processes;
  std::vector<std::string> args = {"--args-to", "waited.txt"};
  args.insert(args.end(), kTrickyArguments.begin(), kTrickyArguments.end());
  auto waited = processes.run_elevated_in(helper(), args, folder.path(), true);
  ASSERT_TRUE(waited) << static_cast<int>(waited.error().failure) << " " << waited.error().os_code;
  EXPECT_EQ(*waited, 0u);
  // The run has ended when the answer comes: the file is there already.
  ASSERT_TRUE(fs::exists(folder.path() / "waited.txt"));
  EXPECT_EQ(wait_for_file(folder.path() / "waited.txt"), bracketed(kTrickyArguments));

  auto code = processes.run_elevated_in(helper(), {"--exit", "7"}, folder.path(), true);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 7u);

  auto started = processes.run_elevated_in(helper(), {"--args-to", "started.txt", "two words"}, folder.path(), false);
  ASSERT_TRUE(started) << started.error().os_code;
  EXPECT_EQ(*started, 0u);
  EXPECT_EQ(wait_for_file(folder.path() / "started.txt"), "[two words]\n");

  // Windows answers ERROR_FILE_NOT_FOUND here; wine's ShellExecuteExW sets 1400.
  auto missing = processes.run_elevated_in(helper().parent_path() / "no-such-program.exe", {}, folder.path(), true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().failure, ElevatedRunFailure::start_failed);
  EXPECT_NE(missing.error().os_code, 0u);
}

// The installer's start: the caller does not wait, and the child runs in the folder
// given (where its relative file lands) with exactly the arguments given.
TEST(WindowsProcesses, ADetachedStartRunsInItsFolderWithItsArguments) {
  TempFolder folder;
  WindowsProcesses processes;
  std::vector<std::string> args = {"--args-to", "detached.txt"};
  args.insert(args.end(), kTrickyArguments.begin(), kTrickyArguments.end());
  for (const bool hide_console : {true, false}) {
    fs::remove(folder.path() / "detached.txt");
    DetachedStart how;
    how.working_folder = folder.path();
    how.hide_console = hide_console;
    auto started = processes.start_detached(helper(), args, how);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(wait_for_file(folder.path() / "detached.txt"), bracketed(kTrickyArguments)) << hide_console;
  }

  // The caller is not held: the child waits for an event set only after the answer.
  const std::wstring name = L"zv-detached-" + std::to_wstring(GetCurrentProcessId());
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  auto held = processes.start_detached(helper(), {"--hold", narrow(name.c_str())}, {});
  EXPECT_TRUE(held) << held.error().message;
  SetEvent(event);
  CloseHandle(event);

  auto missing = processes.start_detached(helper().parent_path() / "no-such-program.exe", {}, {folder.path(), true});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.error().message, os_error_text(ERROR_FILE_NOT_FOUND));
}

// The elevated flag against the process token's own answer.
TEST(WindowsProcesses, IsElevatedAsTheTokenSays) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL read = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  ASSERT_TRUE(read) << GetLastError();
  WindowsProcesses processes;
  EXPECT_EQ(processes.is_elevated(), elevation.TokenIsElevated != 0);
  // The prefix's user is an administrator under wine.
  EXPECT_TRUE(processes.is_elevated());
}

// Writes down the COM initialisations of the thread it is registered on.
class InitializeSpy final : public IInitializeSpy {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IInitializeSpy)) {
      *object = static_cast<IInitializeSpy*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE PreInitialize(DWORD, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostInitialize(HRESULT result, DWORD flags, DWORD) override {
    if (SUCCEEDED(result)) {
      ++joined;
      if ((flags & COINIT_MULTITHREADED) == 0) ++single_threaded;
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE PreUninitialize(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostUninitialize(DWORD) override {
    ++left;
    return S_OK;
  }
  int joined = 0;
  int single_threaded = 0;
  int left = 0;
};

// The shell's verbs may run shell extensions, which need COM in a single-threaded
// apartment on the calling thread. A worker thread without COM gets one for the call
// and is left as it was; a thread already in the multithreaded apartment keeps it.
// So for each of the shell's calls: the consent prompt waited for or not, and the
// web address.
TEST(WindowsProcesses, TheShellsVerbsHaveCOMOnTheirThread) {
  struct Call {
    const char* what;
    std::function<bool(WindowsProcesses&)> make;  // whether the call did what it should
  };
  const std::vector<Call> calls{
      {"run_elevated_in",
       [](WindowsProcesses& processes) {
         auto code = processes.run_elevated_in(helper(), {"--exit", "4"}, {}, true);
         return code && *code == 4u;
       }},
      {"start_elevated",
       [](WindowsProcesses& processes) {
         return processes.start_elevated(helper(), {"--exit", "0"}).has_value();
       }},
      // No handler for the scheme: the call fails after the shell looked for one.
      {"open_web_address",
       [](WindowsProcesses& processes) { return !processes.open_web_address("zorvelin-none://localhost/"); }},
  };
  struct Case {
    const char* what;
    bool in_multithreaded_apartment;
    int single_threaded;  // initialisations made for the call
  };
  for (const Call& call : calls) {
    for (const Case& c : {Case{"a worker thread without COM", false, 1}, Case{"a thread in the MTA", true, 0}}) {
      SCOPED_TRACE(std::string(call.what) + ", " + c.what);
      std::thread worker([&] {
        if (c.in_multithreaded_apartment) ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        InitializeSpy spy;
        ULARGE_INTEGER cookie{};
        ASSERT_EQ(CoRegisterInitializeSpy(&spy, &cookie), S_OK);
        WindowsProcesses processes;
        const bool done = call.make(processes);
        CoRevokeInitializeSpy(cookie);
        EXPECT_TRUE(done);
        EXPECT_EQ(spy.single_threaded, c.single_threaded);
        EXPECT_EQ(spy.left, spy.joined) << "an initialisation made for the call was not undone";
        APTTYPE type{};
        APTTYPEQUALIFIER qualifier{};
        const HRESULT apartment = CoGetApartmentType(&type, &qualifier);
        if (c.in_multithreaded_apartment) {
          EXPECT_EQ(apartment, S_OK);
          EXPECT_EQ(type, APTTYPE_MTA);
          CoUninitialize();
        } else {
          EXPECT_EQ(apartment, CO_E_NOTINITIALIZED);
        }
      });
      worker.join();
    }
  }
}

// A scheme of our own, registered for the test, stands in for the browser: its
// handler is the echo program, so what the shell handed over can be read back.
class WebAddressTest : public ::testing::Test {
 protected:
  void TearDown() override {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kScheme);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, kScheme);
  }
  static constexpr const wchar_t* kScheme = L"zorvelin-test";

  void register_handler(const fs::path& output) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kScheme, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    RegCloseKey(key);
    const std::wstring command = L"\"" + helper().wstring() + L"\" --args-to \"" + output.wstring() + L"\" \"%1\"";
    const std::wstring path = std::wstring(kScheme) + L"\\shell\\open\\command";
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
};

TEST_F(WebAddressTest, TheAddressReachesTheHandlerAsOneValue) {
  TempFolder folder;
  const fs::path output = folder.path() / "address.txt";
  register_handler(output);
  WindowsProcesses processes;
  // Characters a command interpreter would act on stay part of the address.
  const std::string address = "zorvelin-test://localhost/a&b|c%20d^e>f";
  auto opened = processes.open_web_address(address);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(wait_for_file(output), "[" + address + "]\n");

  auto unknown = processes.open_web_address("zorvelin-none://localhost/");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find(" (os error "), std::string::npos) << unknown.error().message;
}

// Wine shows a folder by starting a file browser of its own as our child; it is
// ended by its id, so that it neither stays on the desktop nor holds our outputs.
void end_file_browsers_we_started() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != GetCurrentProcessId() || lstrcmpiW(entry.szExeFile, L"explorer.exe") != 0) {
      continue;
    }
    if (HANDLE browser = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
      TerminateProcess(browser, 0);
      WaitForSingleObject(browser, INFINITE);
      CloseHandle(browser);
    }
  }
  CloseHandle(snapshot);
}

TEST(WindowsReveal, TheInstallerIsShownOrItsFailureNamed) {
  TempFolder folder;
  const fs::path installer = folder.path() / "EqualizerAPO-x64-1.4.2.exe";
  std::ofstream(installer, std::ios::binary) << "MZ";
  WindowsProcesses processes;
  auto shown = eqapo::reveal_in_explorer(processes, installer);
  end_file_browsers_we_started();
  EXPECT_TRUE(shown) << shown.error().message;

  // A file that is not there cannot become a shell item.
  auto missing = eqapo::reveal_in_explorer(processes, folder.path() / "EqualizerAPO-x64-1.4.1.exe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            (CommandError{"openFolderFailed", "无法定位安装包（HRESULT 0x80070002）。", std::nullopt}));
  auto no_folder = processes.reveal_file(folder.path() / "no-such-folder" / "EqualizerAPO-x64-1.4.2.exe");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().step, RevealError::Step::locate);
  EXPECT_NE(no_folder.error().code & 0x80000000u, 0u) << no_folder.error().code;  // a failure HRESULT
}

}  // namespace
}  // namespace zv
