#pragma once
// The APO command bodies behind a dispatcher in a FakeApp, with the settings
// folder, the spectrum file and the resource folder in a temporary folder of
// the test's own.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "apo_integration/apo_bodies.h"
#include "app/async_runtime.h"
#include "app/dispatcher.h"
#include "../app/recording_bodies.h"
#include "platform/fake/http/fake_http.h"
#include "platform/fake/registry/fake_registry.h"
#include "platform/fake/shell/fake_shell.h"
#include "platform/linux/process/posix_processes.h"
#include "records/json_reader.h"

namespace zv::shell {
inline void PrintTo(const Reply& reply, std::ostream* out) {
  *out << (reply.kind == Reply::Kind::result ? "result " : "error ") << reply.json;
}
}  // namespace zv::shell

namespace zv::testing {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_bytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class ApoFixture : public ::testing::Test {
 protected:
  static constexpr const char* kProgramDataVariable = "ZV_TEST_APO_PROGRAMDATA";

  ApoFixture() {
    static std::atomic<int> counter{0};
    root = fs::temp_directory_path() /
           ("zv-apo-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    fs::remove_all(root);
    fs::create_directories(root / "resources");
    program_data = root / "ProgramData";
    ::setenv(kProgramDataVariable, program_data.c_str(), 1);
    paths.program_data_variable = kProgramDataVariable;
    paths.spectrum_file = root / "apo-spectrum.bin";
    make_app();
  }

  ~ApoFixture() override {
    ::unsetenv(kProgramDataVariable);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // A new application and dispatcher over bodies with the current `paths`.
  void make_app() {
    app.reset();
    shell::fake::Registrations registrations;
    auto bodies = std::make_shared<ApoBodies>(processes, registry, http, runtime, paths);
    dispatcher = std::make_shared<const app::Dispatcher>(
        zv::app::testing::with_other_groups(app::CommandBodies{nullptr, nullptr, bodies, nullptr}), runtime);
    registrations.command_handler = app::handle_invoke(dispatcher);
    app = std::make_unique<shell::fake::FakeApp>(shell::ShellContext{}, std::move(registrations), shell_log);
    app->resource_folder = root / "resources";
  }

  // Calls the command with arguments given as JSON text and waits for its one answer.
  shell::Reply call(std::string name, std::string_view arguments = "{}") {
    auto parsed = json::parse_json(arguments);
    EXPECT_TRUE(parsed) << arguments;
    const std::uint64_t id = app->invoke(std::move(name), parsed ? *parsed : json::Value());
    EXPECT_TRUE(app->pump_until([&] { return !app->replies_for(id).empty(); }));
    const std::vector<shell::Reply> replies = app->replies_for(id);
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? shell::Reply{shell::Reply::Kind::error, "<no answer>"} : replies.front();
  }

  fs::path root;
  fs::path program_data;
  ApoPaths paths;
  std::vector<std::string> shell_log;
  // The application outlives the run time, whose tasks answer into it; the
  // processes outlive the blocking jobs that use them.
  std::unique_ptr<shell::fake::FakeApp> app;
  PosixProcesses processes;
  // No Equalizer APO and no network: these commands use neither.
  FakeRegistry registry;
  FakeHttp http;
  app::AsyncRuntime runtime{2, 2};
  std::shared_ptr<const app::Dispatcher> dispatcher;
};

inline shell::Reply result(std::string json) { return shell::Reply{shell::Reply::Kind::result, std::move(json)}; }
inline shell::Reply error(std::string json) { return shell::Reply{shell::Reply::Kind::error, std::move(json)}; }

}  // namespace zv::testing
