// The two installer commands as the page calls them: through the dispatcher of a
// FakeApp, with a scripted HTTP client, the process fake and the download folders
// in a temporary folder of the test's own.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apo_integration/apo_bodies.h"
#include "app/async_runtime.h"
#include "app/dispatcher.h"
#include "../app/recording_bodies.h"
#include "base/path_display.h"
#include "eqapo_test_support.h"
#include "platform/fake/http/fake_http.h"
#include "platform/fake/process/fake_processes.h"
#include "platform/fake/registry/fake_registry.h"
#include "platform/fake/shell/fake_shell.h"

namespace zv::eqapo {
namespace {

namespace fs = std::filesystem;
using testing::in_json;
using testing::TempFolder;

// The scripted page links to kPrefix plus "?r=1", so the query is not part of the configured
// prefix and the file route must carry it.
const std::string kPage = "https://page.example.test/download";
const std::string kPrefix = "https://mirror.example.test/EqualizerAPO-x64-1.4.2.exe";

class InstallerCommandsTest : public ::testing::Test {
 protected:
  // The fakes go in before any replies are set, so a test can still script http and processes
  // afterwards. Members are destroyed in reverse order: runtime goes before app, the log and the
  // fakes, which therefore outlive its threads.
  InstallerCommandsTest() {
    InstallerCommandParts installer;
    installer.addresses = {kPage, kPrefix};
    // Two of the four folder sources are left unset. The test then expects the file below
    // root/user, and root/temp stays apart so that its absence can be checked too.
    installer.folders = [this] {
      return DownloadFolderSources{root / "user", std::nullopt, std::nullopt, root / "temp"};
    };
    auto bodies = std::make_shared<ApoBodies>(processes, registry, http, runtime, ApoPaths{}, EqualizerApoParts{},
                                              std::move(installer));
    dispatcher = std::make_shared<const app::Dispatcher>(
        zv::app::testing::with_other_groups(app::CommandBodies{nullptr, nullptr, bodies, nullptr}), runtime);
    shell::fake::Registrations registrations;
    registrations.command_handler = app::handle_invoke(dispatcher);
    app = std::make_unique<shell::fake::FakeApp>(shell::ShellContext{}, std::move(registrations), shell_log);
  }

  // Pumps the fake app until a reply with this id arrives. EXPECT is used because ASSERT cannot
  // return from a function with a value; the made-up "<no answer>" reply keeps front() off an
  // empty list and fails the caller's comparison.
  shell::Reply call(const std::string& name) {
    const std::uint64_t id = app->invoke(name, json::Value(json::Object{}));
    EXPECT_TRUE(app->pump_until([&] { return !app->replies_for(id).empty(); }));
    const auto replies = app->replies_for(id);
    return replies.empty() ? shell::Reply{shell::Reply::Kind::error, "<no answer>"} : replies.front();
  }

  fs::path installer() const { return root / "user" / "Downloads" / "Zorvelin" / "EqualizerAPO-x64-1.4.2.exe"; }

  TempFolder root;
  FakeHttp http;
  FakeRegistry registry;
  FakeProcesses processes;
  std::vector<std::string> shell_log;
  std::unique_ptr<shell::fake::FakeApp> app;
  app::AsyncRuntime runtime{2, 2};
  std::shared_ptr<const app::Dispatcher> dispatcher;
};

TEST_F(InstallerCommandsTest, DownloadAnswersWithTheResultAfterItsEventsAndTheLocationFindsIt) {
  EXPECT_EQ(
      call("open_installer_location"),
      (shell::Reply{
          shell::Reply::Kind::error,
          "{\"code\":\"installerMissing\",\"message\":\"还没有下载 Equalizer APO 安装包，请先点击「一键安装」。\","
          "\"path\":null}"}));

  // An installer of an earlier download is renamed over, not kept beside.
  fs::create_directories(installer().parent_path());
  // Ten bytes stand where the new file will go. Reading the new content back and listing a single
  // name later proves the replacement.
  testing::write_bytes(installer(), "MZ earlier");

  http.on("GET", kPage, FakeHttpReply::with_body(200, "<a href=\"" + kPrefix + "?r=1\">"));
  FakeHttpReply file;
  file.headers = {{"content-length", "1000000"}};
  // 2 + 499998 + 500000 = 1000000 bytes, the announced length. The leading "MZ" makes the body
  // pass as a program.
  file.pieces = {"MZ" + std::string(499998, 'x'), std::string(500000, 'y')};
  http.on("GET", kPrefix + "?r=1", file);

  const std::string result =
      "{\"path\":\"" + in_json(path_display(installer())) + "\",\"bytes\":1000000,\"opened\":true}";
  EXPECT_EQ(call("download_apo_installer"), (shell::Reply{shell::Reply::Kind::result, result}));
  const auto& events = app->events();
  // Stops here on too few events, since front() and back() need at least one.
  ASSERT_GE(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e.name, "apo-download-progress");
  EXPECT_EQ(events.front().payload_json, "{\"downloaded\":0,\"total\":null,\"percent\":0.0,\"phase\":\"resolving\"}");
  EXPECT_EQ(events.back().payload_json,
            "{\"downloaded\":1000000,\"total\":1000000,\"percent\":100.0,\"phase\":\"completed\"}");
  EXPECT_EQ(testing::read_bytes(installer()), file.pieces[0] + file.pieces[1]);
  // The listing also covers leftovers: a partial file still in the folder would add a second name.
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(installer().parent_path()))
    entries.push_back(path_display(entry.path().filename()));
  EXPECT_EQ(entries, std::vector<std::string>{"EqualizerAPO-x64-1.4.2.exe"});
  // Entry 0 is the page request and entry 1 the file request, so the size is asserted before
  // indexing.
  ASSERT_EQ(http.sent().size(), 2u);
  EXPECT_EQ(http.sent()[1].redirects, HttpRedirectPolicy::https_only);
  EXPECT_EQ(http.sent()[1].limits.connect, std::chrono::milliseconds(30000));
  EXPECT_EQ(http.sent()[1].limits.total, std::chrono::milliseconds(600000));

  // From here revealing the file fails. The command must still answer with a result, changing only
  // "opened" to false, because the installer itself was found.
  processes.on_reveal_file = [](const FakeProcessCall&) -> Expected<void, RevealError> {
    return unexpected(RevealError{0x80004005u, "", RevealError::Step::select});
  };
  EXPECT_EQ(call("open_installer_location"),
            (shell::Reply{shell::Reply::Kind::result, "{\"path\":\"" + in_json(path_display(installer())) +
                                                          "\",\"bytes\":1000000,\"opened\":false}"}));
}

// An error status on the page ends the download before a folder is chosen: path is null and
// neither user nor temp comes into being.
TEST_F(InstallerCommandsTest, AFailureIsTheStructuredError) {
  http.on("GET", kPage, FakeHttpReply::with_body(503, "busy"));
  EXPECT_EQ(call("download_apo_installer"),
            (shell::Reply{shell::Reply::Kind::error,
                          "{\"code\":\"downloadFailed\",\"message\":\"官方下载页返回 HTTP 503。\",\"path\":null}"}));
  EXPECT_FALSE(fs::exists(root / "user"));
  EXPECT_FALSE(fs::exists(root / "temp"));
}

}  // namespace
}  // namespace zv::eqapo
