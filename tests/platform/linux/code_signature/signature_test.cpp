// The osslsigncode check on programs made and signed at test time, and the
// update download that starts only what verifies.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "build_paths.h"
#include "app/async_runtime.h"
#include "app/dispatcher.h"
#include "../../../app/recording_bodies.h"
#include "base/os_error.h"
#include "online/online_bodies.h"
#include "platform/fake/http/fake_http.h"
#include "platform/fake/process/fake_processes.h"
#include "platform/fake/shell/fake_shell.h"
#include "platform/linux/code_signature/osslsigncode_signature.h"
#include "platform/linux/process/posix_processes.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SignedPrograms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new fs::path(fs::temp_directory_path() / ("zv-signature-" + std::to_string(::getpid())));
    fs::remove_all(*folder);
    fs::create_directories(*folder);
    // A revocation list point that takes the connection and never answers.
    list_point = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool listening = ::bind(list_point, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::listen(list_point, 16) == 0 &&
                           ::getsockname(list_point, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    const std::string command = std::string(zv::build_paths::signing_script) + " '" + folder->string() + "' " +
                                std::to_string(ntohs(address.sin_port));
    made = listening && std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    ::close(list_point);
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
    delete folder;
  }
  void SetUp() override { ASSERT_TRUE(made) << "the signed test programs could not be made"; }

  static inline fs::path* folder = nullptr;
  static inline bool made = false;
  static inline int list_point = -1;
  PosixProcesses processes;
};

TEST_F(SignedPrograms, OnlyAnIntactSignatureUnderTheAcceptedRootVerifies) {
  OsslsigncodeSignature check(processes, *folder / "ca.pem");
  EXPECT_TRUE(check.verify(*folder / "signed.exe"));
  const std::pair<const char*, std::string> refused[] = {
      {"unsigned.exe", "No signature found"},
      {"tampered.exe", "the file does not match its signature"},
      {"untrusted.exe", "certificate verify error: unable to get local issuer certificate"},
  };
  for (const auto& [file, text] : refused) {
    auto verified = check.verify(*folder / file);
    ASSERT_FALSE(verified) << file;
    EXPECT_EQ(verified.error(), text) << file;
  }
  // The test root is no root of the system's bundle.
  OsslsigncodeSignature system(processes);
  EXPECT_FALSE(system.verify(*folder / "signed.exe"));
}

// The signer's certificate names a revocation list whose server never answers:
// as on Windows, no list is fetched or demanded, so the check ends, and verifies.
TEST_F(SignedPrograms, ARevocationListPointThatNeverAnswersIsNotAsked) {
  OsslsigncodeSignature check(processes, *folder / "ca.pem");
  auto verified = check.verify(*folder / "listed.exe");
  EXPECT_TRUE(verified) << verified.error();
}

// A checker that never ends is ended by its id when the limit passes, and the
// check fails with that.
TEST_F(SignedPrograms, AHangingCheckerIsEndedAtItsLimit) {
  const fs::path bin = *folder / "hanging-bin";
  fs::create_directories(bin);
  const fs::path pid_file = *folder / "checker.pid";
  std::ofstream(bin / "osslsigncode") << "#!/bin/sh\necho $$ > '" << pid_file.string() << "'\nexec sleep 600\n";
  fs::permissions(bin / "osslsigncode", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  OsslsigncodeSignature check(processes, *folder / "ca.pem", 300);
  auto verified = check.verify(*folder / "signed.exe");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "the signature check did not finish within 300 ms and was ended");
  // Ended and reaped: its id names no process any more (when it got as far as
  // writing its id before the limit).
  if (const std::string id = file_bytes(pid_file); !id.empty() && id.back() == '\n') {
    EXPECT_EQ(::kill(std::stoi(id), 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST(OsslsigncodeFailureText, WithoutAKnownLine) {
  EXPECT_EQ(osslsigncode_failure_text(ProcessOutput{3, "Failed\n", ""}),
            "signature verification failed (osslsigncode exit code 3)");
}

// The whole download over the scripted client, with the real check and a
// recording start.
class SignedDownload : public SignedPrograms {
 protected:
  SignedDownload() {
    temp = *folder / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(temp);
    recording.on_run_hidden = [this](const FakeProcessCall& call) {
      return processes.run_hidden(call.program, call.args);
    };
    online::OnlineParts parts;
    parts.runtime = &runtime;
    parts.http = &http;
    parts.signature = &check;
    parts.processes = &recording;
    parts.temp_folder = [this] { return temp; };
    app::CommandBodies bodies;
    bodies.online = std::make_shared<online::OnlineBodies>(std::move(parts));
    dispatcher =
        std::make_shared<const app::Dispatcher>(zv::app::testing::with_other_groups(std::move(bodies)), runtime);
    shell::fake::Registrations registrations;
    registrations.command_handler = app::handle_invoke(dispatcher);
    fake_app = std::make_unique<shell::fake::FakeApp>(shell::ShellContext{}, std::move(registrations), log);
  }

  shell::Reply download(const std::string& program) {
    const std::string bytes = file_bytes(*folder / program);
    http.on("GET", kUrl, FakeHttpReply::with_body(200, bytes, {{"content-length", std::to_string(bytes.size())}}));
    const std::uint64_t id =
        fake_app->invoke("download_update", json::Value(json::Object::from_members({{"url", kUrl}})));
    EXPECT_TRUE(fake_app->pump_until([&] { return !fake_app->replies_for(id).empty(); }));
    return fake_app->replies_for(id).at(0);
  }

  std::vector<FakeProcessCall> starts() const {
    std::vector<FakeProcessCall> out;
    for (const FakeProcessCall& call : recording.calls()) {
      if (call.operation != FakeProcessCall::Operation::run_hidden) out.push_back(call);
    }
    return out;
  }

  static constexpr const char* kUrl = "https://download.zorvelin.com/Zorvelin-Setup.exe";
  fs::path temp;
  FakeHttp http;
  FakeProcesses recording;
  OsslsigncodeSignature check{recording, *folder / "ca.pem"};
  std::vector<std::string> log;
  std::unique_ptr<shell::fake::FakeApp> fake_app;
  app::AsyncRuntime runtime{2, 2};
  std::shared_ptr<const app::Dispatcher> dispatcher;
};

TEST_F(SignedDownload, ASignedInstallerIsStartedOnce) {
  const fs::path installer = temp / "Zorvelin-Update.exe";
  EXPECT_EQ(download("signed.exe"), (shell::Reply{shell::Reply::Kind::result, "\"" + installer.string() + "\""}));
  const std::vector<FakeProcessCall> started = starts();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].operation, FakeProcessCall::Operation::start_detached);
  EXPECT_EQ(started[0].program, installer);
  EXPECT_TRUE(started[0].args.empty());
  EXPECT_EQ(file_bytes(installer), file_bytes(*folder / "signed.exe"));
}

// A Windows installer cannot start on Linux: the verified file reaches the real
// process port, and its refusal reaches the page as the start message.
TEST_F(SignedDownload, AVerifiedInstallerThatCannotStartHere) {
  recording.on_start_detached = [this](const FakeProcessCall& call) {
    DetachedStart how;
    how.hide_console = call.hide_console;
    return processes.start_detached(call.program, call.args, how);
  };
  // The file is written without any execute permission, which root needs too.
  EXPECT_EQ(download("signed.exe"),
            (shell::Reply{shell::Reply::Kind::error, "\"启动安装程序失败：" + os_error_text(EACCES) + "\""}));
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_EQ(file_bytes(temp / "Zorvelin-Update.exe"), file_bytes(*folder / "signed.exe"));
}

TEST_F(SignedDownload, OthersAreNotStartedAndStay) {
  const std::pair<const char*, const char*> rows[] = {
      {"unsigned.exe", R"("启动安装程序失败：No signature found")"},
      {"tampered.exe", R"("启动安装程序失败：the file does not match its signature")"},
      {"untrusted.exe", R"("启动安装程序失败：certificate verify error: unable to get local issuer certificate")"},
  };
  for (const auto& [program, answer] : rows) {
    EXPECT_EQ(download(program), (shell::Reply{shell::Reply::Kind::error, answer})) << program;
    EXPECT_EQ(file_bytes(temp / "Zorvelin-Update.exe"), file_bytes(*folder / program)) << program;
  }
  EXPECT_TRUE(starts().empty());
}

}  // namespace
}  // namespace zv
