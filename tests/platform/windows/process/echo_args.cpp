// A program for the process tests: what it was given, back on its outputs. Its
// arguments are read from its own command line by CommandLineToArgvW, so a test
// sees what the system's parser makes of the line the child really got.
//   echo_args ARGS...                each argument in brackets on a line of standard output (UTF-8)
//   echo_args --args-to FILE ARGS... the same lines into FILE (complete once it has its name)
//   echo_args --exit N               exits with N after writing "out" and "err"
//   echo_args --big                  3,000,000 bytes on standard error, then 2,000,000 on standard output
//   echo_args --stdin                the number of bytes read from standard input until its end
//   echo_args --console              the number of processes attached to its console
//   echo_args --hold EVENT           waits until the named event is set, then exits with 5
//   echo_args --leave-holder EVENT STARTED
//                                    starts a copy of itself with --hold EVENT that inherits its
//                                    standard handles, sets the named event STARTED, exits with 0
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string bracketed(const std::vector<std::wstring>& args, std::size_t from) {
  std::string lines;
  for (std::size_t i = from; i < args.size(); ++i) lines += "[" + utf8(args[i].c_str()) + "]\n";
  return lines;
}

}  // namespace

int main() {
  // Bytes as written: no line-break translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  int argc = 0;
  wchar_t** argw = CommandLineToArgvW(GetCommandLineW(), &argc);
  const std::vector<std::wstring> args(argw, argw + argc);
  LocalFree(argw);

  if (args.size() == 3 && args[1] == L"--exit") {
    std::fputs("out", stdout);
    std::fputs("err", stderr);
    return std::wcstol(args[2].c_str(), nullptr, 10);
  }
  if (args.size() == 2 && args[1] == L"--big") {
    const std::string e(3000000, 'e'), o(2000000, 'o');
    std::fwrite(e.data(), 1, e.size(), stderr);
    std::fflush(stderr);
    std::fwrite(o.data(), 1, o.size(), stdout);
    return 0;
  }
  if (args.size() == 2 && args[1] == L"--stdin") {
    std::size_t n = 0;
    while (std::fgetc(stdin) != EOF) ++n;
    std::printf("%zu", n);
    return 0;
  }
  if (args.size() == 2 && args[1] == L"--console") {
    DWORD ids[16];
    std::printf("%lu", GetConsoleProcessList(ids, 16));
    return 0;
  }
  if (args.size() == 3 && args[1] == L"--hold") {
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, args[2].c_str());
    if (!event) return 2;
    WaitForSingleObject(event, INFINITE);
    return 5;
  }
  if (args.size() == 4 && args[1] == L"--leave-holder") {
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(own) + L"\" --hold " + args[2];
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(own, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return 3;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, args[3].c_str());
    if (!started || !SetEvent(started)) return 4;
    return 0;
  }
  if (args.size() >= 3 && args[1] == L"--args-to") {
    const std::filesystem::path file(args[2]);
    const std::filesystem::path part = file.wstring() + L".part";
    std::ofstream(part, std::ios::binary) << bracketed(args, 3);
    std::filesystem::rename(part, file);
    return 0;
  }
  const std::string lines = bracketed(args, 1);
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  return 0;
}
