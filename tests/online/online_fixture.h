/*
 * Builds an application for tests in which a command passes through the dispatcher into the online
 * bodies, while HTTP, processes and signature checks are fakes the test holds. The fixture's
 * constructor makes an empty folder, points the online parts at its own members and assembles the
 * application. A test then sets up the fakes, sends a command with call(), and compares the reply,
 * the progress events or the files left in the folder. The parts hold plain pointers to the
 * fixture's members, so the application must not be used after the fixture is gone.
 */
#pragma once
// The dispatcher over the real online bodies, with the scripted HTTP client,
// a recording process port and signature check, and a temporary folder of
// the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../app/recording_bodies.h"
#include "app/async_runtime.h"
#include "app/dispatcher.h"
#include "online/online_bodies.h"
#include "platform/fake/code_signature/fake_code_signature.h"
#include "platform/fake/http/fake_http.h"
#include "platform/fake/process/fake_processes.h"
#include "platform/fake/shell/fake_shell.h"

namespace zv::online::testing {

inline json::Value object(std::initializer_list<std::pair<std::string, json::Value>> members) {
  std::vector<json::Member> list(members.begin(), members.end());
  return json::Value(json::Object::from_members(std::move(list)));
}

// Returns an empty string for a file that can't be opened, so a missing file and an empty one look
// alike. Binary mode keeps line endings as they are on disk.
inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fake application whose invocations reach the online bodies made of `parts`
// through the dispatcher, as the shell's do.
inline std::unique_ptr<shell::fake::FakeApp> online_app(OnlineParts parts, app::AsyncRuntime& runtime,
                                                        std::vector<std::string>& shell_log) {
  app::CommandBodies bodies;
  bodies.online = std::make_shared<OnlineBodies>(std::move(parts));
  shell::fake::Registrations registrations;
  registrations.command_handler = app::handle_invoke(
      std::make_shared<const app::Dispatcher>(zv::app::testing::with_other_groups(std::move(bodies)), runtime));
  return std::make_unique<shell::fake::FakeApp>(shell::ShellContext{}, std::move(registrations), shell_log);
}

class OnlineFixture : public ::testing::Test {
 protected:
  OnlineFixture() {
    temp = std::filesystem::temp_directory_path() /
           ("zv-online-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The same seed and test name give the same path again, so whatever an earlier run left there
    // is cleared first.
    std::filesystem::remove_all(temp);
    std::filesystem::create_directories(temp);
    OnlineParts parts;
    parts.runtime = &runtime;
    parts.http = &http;
    parts.signature = &signature;
    parts.processes = &processes;
    // The lambda holds its own copy of the path, so temp must be set before this point.
    parts.temp_folder = [folder = temp] { return folder; };
    fake_app = online_app(std::move(parts), runtime, shell_log);
  }
  ~OnlineFixture() override {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(temp, ignored);
  }

  // Calls the command and waits for its one answer.
  shell::Reply call(std::string name, json::Value arguments) {
    const std::uint64_t id = fake_app->invoke(std::move(name), std::move(arguments));
    // The checks are EXPECT because ASSERT can't be used in a function that returns a value; with
    // no reply, the placeholder below is returned.
    EXPECT_TRUE(fake_app->pump_until([&] { return !fake_app->replies_for(id).empty(); }));
    std::vector<shell::Reply> replies = fake_app->replies_for(id);
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? shell::Reply{shell::Reply::Kind::error, "<no answer>"} : replies.front();
  }

  std::vector<std::string> progress_events() const {
    std::vector<std::string> out;
    for (const auto& event : fake_app->events()) {
      if (event.name == "update-download-progress") out.push_back(event.payload_json);
    }
    return out;
  }

  std::filesystem::path installer() const { return temp / "Zorvelin-Update.exe"; }

  std::filesystem::path temp;
  FakeHttp http;
  FakeProcesses processes;
  FakeCodeSignature signature;
  std::vector<std::string> shell_log;
  std::unique_ptr<shell::fake::FakeApp> fake_app;
  // Declared last, so it is destroyed first, while the fakes and the application still exist.
  app::AsyncRuntime runtime{2, 2};
};

inline shell::Reply error_reply(std::string json) { return {shell::Reply::Kind::error, std::move(json)}; }
inline shell::Reply result_reply(std::string json) { return {shell::Reply::Kind::result, std::move(json)}; }

}  // namespace zv::online::testing

namespace zv::shell {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Reply.
inline void PrintTo(const Reply& reply, std::ostream* os) {
  *os << (reply.kind == Reply::Kind::error ? "error " : "result ") << reply.json;
}
}  // namespace zv::shell
