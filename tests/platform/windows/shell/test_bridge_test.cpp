// The development flavour's test bridge: its token is gone from every copy of the
// environment once read, and its token line is held to its length however it
// arrives, and what it answers on the way out is sent whole.

#include "platform/windows/shell/test_bridge.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace zv::win32 {
namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kChildVariable = "ZV_BRIDGE_TEST_CHILD";

bool narrow_copy_has(const char* name) {
  const std::size_t length = std::strlen(name);
  for (char** entry = _environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return true;
  }
  return false;
}

bool wide_copy_has(const wchar_t* name) {
  const std::size_t length = std::wcslen(name);
  for (wchar_t** entry = _wenviron; entry && *entry; ++entry) {
    if (std::wcsncmp(*entry, name, length) == 0 && (*entry)[length] == L'=') return true;
  }
  return false;
}

// Runs this program again, only the named test, with `variables` (NAME=VALUE each)
// added to its environment; its process, or none.
PROCESS_INFORMATION start_self(const std::string& test, const std::vector<std::wstring>& variables) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring block;
  for (const wchar_t* at = GetEnvironmentStringsW(); *at; at += std::wcslen(at) + 1) block += at, block += L'\0';
  for (const std::wstring& variable : variables) block += variable, block += L'\0';
  std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + std::wstring(test.begin(), test.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr,
                      &startup, &process)) {
    return PROCESS_INFORMATION{};
  }
  return process;
}

// Waits for the process to end; its exit code.
DWORD exit_code_of(PROCESS_INFORMATION process) {
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code;
}

// Runs this program again with the bridge's variables in its environment, as a
// harness starts the program, and only the named test; its exit code.
DWORD run_self_with_bridge_variables(const std::string& test) {
  PROCESS_INFORMATION process = start_self(
      test, {L"ZV_TEST_BRIDGE_PORT=47999",
             L"ZV_TEST_BRIDGE_TOKEN=" + std::wstring(kToken, kToken + std::strlen(kToken)), L"ZV_BRIDGE_TEST_CHILD=1"});
  if (!process.hProcess) return 1000 + GetLastError();
  return exit_code_of(process);
}

// The C library's two copies and the process's own block, each read its own way,
// and what a program started now inherits.
TEST(TestBridgeSettings, TheTokenLeavesEveryCopyOfTheEnvironmentOnceRead) {
  if (!std::getenv(kChildVariable)) {
    EXPECT_EQ(run_self_with_bridge_variables("TestBridgeSettings.TheTokenLeavesEveryCopyOfTheEnvironmentOnceRead"), 0u);
    return;
  }
  // As the program found them at its start.
  ASSERT_NE(std::getenv("ZV_TEST_BRIDGE_TOKEN"), nullptr);
  ASSERT_NE(_wgetenv(L"ZV_TEST_BRIDGE_TOKEN"), nullptr);
  auto settings = test_bridge_settings_from_env();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->token, kToken);
  EXPECT_EQ(settings->port, 47999);

  EXPECT_EQ(std::getenv("ZV_TEST_BRIDGE_TOKEN"), nullptr);
  EXPECT_EQ(_wgetenv(L"ZV_TEST_BRIDGE_TOKEN"), nullptr);
  EXPECT_FALSE(narrow_copy_has("ZV_TEST_BRIDGE_TOKEN"));
  EXPECT_FALSE(wide_copy_has(L"ZV_TEST_BRIDGE_TOKEN"));
  wchar_t value[64];
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetEnvironmentVariableW(L"ZV_TEST_BRIDGE_TOKEN", value, 64), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  // The port is no secret and stays.
  EXPECT_NE(std::getenv("ZV_TEST_BRIDGE_PORT"), nullptr);
}

class NoCalls final : public CallPort {
 public:
  void call(std::string, std::string, shell::ReplySink) override {}
  void set_event_sink(zv::MoveFunction<void(const std::string&, const std::string&)>) override {}
};

std::uint16_t free_port() {
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int size = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  closesocket(probe);
  return ntohs(address.sin_port);
}

// The first line, sent in one piece, then a ping: the pong when the bridge took
// the line, "" when it closed the connection.
// Sends `sent` to the bridge on the port, once it listens, and reads its first line
// back: without its line break, or what came before the bridge closed the connection.
std::string send_and_read_line(std::uint16_t port, const std::string& sent) {
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int tries = 0; connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0; ++tries) {
    if (tries > 1500) return "no connection";
    Sleep(20);
  }
  send(client, sent.data(), static_cast<int>(sent.size()), 0);
  std::string got;
  std::vector<char> chunk(64 * 1024);
  while (got.find('\n') == std::string::npos) {
    const int n = recv(client, chunk.data(), static_cast<int>(chunk.size()), 0);
    if (n <= 0) break;
    got.append(chunk.data(), static_cast<std::size_t>(n));
  }
  closesocket(client);
  return got.substr(0, got.find('\n'));
}

std::string first_line_then_ping(std::uint16_t port, const std::string& first) {
  return send_and_read_line(port, first + "{\"ping\":7}\n");
}

TEST(TestBridge, TheTokenLineIsHeldToItsLengthWhereverItsLineBreakComes) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  static NoCalls port_owner;  // the bridge lives until the process ends
  const std::uint16_t port = free_port();
  start_test_bridge(port_owner, TestBridgeSettings{port, kToken});
  const std::string token_line = std::string("{\"token\":\"") + kToken + "\"}";
  // The right token with padding the reader skips, to a line of exactly `length` bytes.
  auto padded = [&](std::size_t length) {
    std::string line = std::string("{\"token\":\"") + kToken + "\",\"pad\":\"\"}";
    line.insert(line.size() - 2, length - line.size(), 'x');
    return line;
  };
  struct Case {
    const char* what;
    std::string first;
    bool taken;
  };
  const std::vector<Case> cases{
      {"the token line", token_line + "\n", true},
      {"a token line of 1024 bytes", padded(1024) + "\n", true},
      {"a token line of 1025 bytes with its line break", padded(1025) + "\n", false},
      {"a token line of 16 KiB with its line break", padded(16 * 1024) + "\n", false},
      {"a token line of 1025 bytes and no line break yet", padded(1025), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = first_line_then_ping(port, c.first);
    if (c.taken) {
      EXPECT_EQ(answer.rfind("{\"pong\":7,\"pid\":", 0), 0u) << answer;
    } else {
      EXPECT_EQ(answer, "");
    }
  }
}

// Answers each call at once with a long string, and says when it has.
class LongAnswers final : public CallPort {
 public:
  explicit LongAnswers(std::size_t bytes) : bytes_(bytes), answered_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  void call(std::string, std::string, shell::ReplySink sink) override {
    sink(shell::Reply{shell::Reply::Kind::result, "\"" + std::string(bytes_, 'x') + "\""});
    SetEvent(answered_);
  }
  void set_event_sink(zv::MoveFunction<void(const std::string&, const std::string&)>) override {}
  bool wait_answered() const { return WaitForSingleObject(answered_, 120000) == WAIT_OBJECT_0; }

 private:
  std::size_t bytes_;
  HANDLE answered_;
};

// A command that ends the program (the elevated restart) is answered just before
// the process ends: the way out sends what is queued, so the harness reads the
// answer whole rather than a connection closed under it.
TEST(TestBridge, AnAnswerQueuedOnTheWayOutIsSentWhole) {
  constexpr std::size_t kAnswerBytes = 4 * 1024 * 1024;
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  if (const char* port_text = std::getenv("ZV_BRIDGE_ANSWER_PORT")) {
    // The program: its bridge answers, and the process ends as the program's does.
    static LongAnswers port_owner(kAnswerBytes);
    start_test_bridge(port_owner, TestBridgeSettings{static_cast<std::uint16_t>(std::atoi(port_text)), kToken});
    if (!port_owner.wait_answered()) ExitProcess(2);
    send_test_bridge_answers();
    ExitProcess(0);
  }
  const std::uint16_t port = free_port();
  PROCESS_INFORMATION program = start_self("TestBridge.AnAnswerQueuedOnTheWayOutIsSentWhole",
                                           {L"ZV_BRIDGE_ANSWER_PORT=" + std::to_wstring(port)});
  ASSERT_NE(program.hProcess, nullptr);
  const std::string answer = send_and_read_line(
      port, std::string("{\"token\":\"") + kToken + "\"}\n{\"id\":1,\"name\":\"relaunch_elevated\",\"args\":{}}\n");
  EXPECT_EQ(exit_code_of(program), 0u);
  const std::string whole = "{\"id\":1,\"ok\":\"" + std::string(kAnswerBytes, 'x') + "\"}";
  EXPECT_EQ(answer.size(), whole.size());
  EXPECT_TRUE(answer == whole);
}

}  // namespace
}  // namespace zv::win32
