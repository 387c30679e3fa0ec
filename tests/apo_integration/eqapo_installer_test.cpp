// The installer download: the progress rule, and the download itself through
// the HTTP fake (a client that cannot be built, the partial files of earlier
// downloads, a move that fails). The download against a real HTTPS server is
// in installer_download_e2e_test.cpp.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "apo_integration/eqapo_installer.h"
#include "base/file_write.h"
#include "base/path_display.h"
#include "eqapo_test_support.h"
#include "platform/fake/http/fake_http.h"
#include "platform/fake/process/fake_processes.h"

namespace zv::eqapo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;
using testing::write_bytes;

const std::string kPrefix = "https://dl.example.test/project/equalizerapo/1.4.2/EqualizerAPO-x64-1.4.2.exe";

// Pieces at given times after the first "downloading" event, and whether each one
// sends an event, with what percent.
TEST(ProgressThrottleTest, Table) {
  struct Piece {
    std::uint64_t downloaded;
    std::chrono::milliseconds at;
    std::optional<double> percent;  // none: no event
  };
  struct Case {
    const char* name;
    std::optional<std::uint64_t> total;
    std::vector<Piece> pieces;
  };
  const std::vector<Case> cases = {
      {"50 ms exactly counts", std::nullopt, {{10, 10ms, {}}, {20, 49ms, {}}, {30, 50ms, 0.0}}},
      {"the time moves only when an event is sent",
       std::nullopt,
       {{1, 30ms, {}}, {2, 60ms, 0.0}, {3, 100ms, {}}, {4, 109ms, {}}, {5, 110ms, 0.0}}},
      {"a known total reached at once", 1000, {{400, 1ms, {}}, {1000, 2ms, 100.0}}},
      {"a known total passed is limited to 100", 1000, {{1500, 1ms, 100.0}, {1600, 2ms, 100.0}}},
      {"the percent keeps its fraction", 3, {{1, 50ms, 100.0 / 3.0}, {2, 60ms, {}}}},
  };
  const auto start = DownloadClock::time_point() + 1h;
  for (const Case& c : cases) {
    ProgressThrottle throttle(c.total, start);
    for (const Piece& p : c.pieces) {
      const auto event = throttle.after_piece(p.downloaded, start + p.at);
      ASSERT_EQ(event.has_value(), p.percent.has_value()) << c.name << " at " << p.at.count() << " ms";
      if (!event) continue;
      EXPECT_EQ(event->phase, "downloading") << c.name;
      EXPECT_EQ(event->downloaded, p.downloaded) << c.name;
      EXPECT_EQ(event->total, c.total) << c.name;
      EXPECT_DOUBLE_EQ(event->percent, *p.percent) << c.name;
    }
  }
  EXPECT_EQ(download_percent(5, std::nullopt), 0.0);
}

TEST(DownloadApoInstallerTest, AClientThatCannotBeBuiltSendsNoEvent) {
  FakeHttp http;
  http.fail_build(true);
  FakeProcesses processes;
  std::vector<DownloadProgress> events;
  InstallerDownload download;
  download.http = &http;
  download.processes = &processes;
  download.candidates = [] { return std::vector<fs::path>{}; };
  download.emit = [&](const DownloadProgress& p) { events.push_back(p); };
  auto result = download_apo_installer(download);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (CommandError{"downloadFailed", "无法创建下载客户端：builder error", std::nullopt}));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(http.sent().empty());
}

// A download whose page links the prefix and whose file is a valid installer,
// into `folder`.
struct ScriptedDownload {
  FakeHttp http;
  FakeProcesses processes;
  InstallerDownload download;
  explicit ScriptedDownload(const fs::path& folder) {
    http.on("GET", "https://page.example.test/d", FakeHttpReply::with_body(200, "'" + kPrefix + "'"));
    FakeHttpReply file;
    file.pieces = {"MZ" + std::string(999998, 'x')};
    http.on("GET", kPrefix, file);
    download.http = &http;
    download.processes = &processes;
    download.addresses = {"https://page.example.test/d", kPrefix};
    download.candidates = [folder] { return std::vector<fs::path>{folder}; };
  }
};

// Partial files that earlier downloads left behind go with the next download;
// one that a download still writes is held and stays, and so does every other file.
TEST(DownloadApoInstallerTest, StalePartialFilesOfEarlierDownloadsGo) {
  TempFolder root;
  const fs::path folder = root / "downloads";
  fs::create_directories(folder);
  struct Entry {
    const char* name;
    bool removed;
  };
  const Entry entries[] = {
      {"EqualizerAPO-x64-1.4.2.exe.0123456789abcdef.part", true},
      {"EqualizerAPO-x64-1.4.2.exe.part", true},
      {"EqualizerAPO-x64-1.4.2.exe.notes.part", false},
      {"EqualizerAPO-x64-1.4.2.exe.0123456789abcdef.part.txt", false},
      {"other.part", false},
  };
  for (const Entry& e : entries) write_bytes(folder / e.name, "left");
  const fs::path held = folder / "EqualizerAPO-x64-1.4.2.exe.fedcba9876543210.part";
#ifdef _WIN32
  std::FILE* writing = _wfopen(held.c_str(), L"wb");
#else
  std::FILE* writing = std::fopen(held.c_str(), "wb");
#endif
  ASSERT_NE(writing, nullptr);
  FileHold hold(writing);

  ScriptedDownload scripted(folder);
  auto result = download_apo_installer(scripted.download);
  ASSERT_TRUE(result) << result.error().message;
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(folder / e.name), !e.removed) << e.name;
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(folder / "EqualizerAPO-x64-1.4.2.exe"));
  hold.release();
  std::fclose(writing);
}

TEST(DownloadApoInstallerTest, AMoveThatFailsNamesTheInstallerAndKeepsWhatStoodThere) {
  TempFolder root;
  const fs::path folder = root / "downloads";
  const fs::path installer = folder / "EqualizerAPO-x64-1.4.2.exe";
  // A folder with content where the installer goes: no rename can replace it.
  fs::create_directories(installer);
  write_bytes(installer / "kept", "earlier");
  ScriptedDownload scripted(folder);
  auto result = download_apo_installer(scripted.download);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "ioError");
  EXPECT_EQ(result.error().path, path_display(installer));
  EXPECT_TRUE(result.error().message.starts_with("无法读写 " + path_display(installer) + "："))
      << result.error().message;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  EXPECT_EQ(entries, std::vector<fs::path>{installer});  // no partial file left
  EXPECT_EQ(testing::read_bytes(installer / "kept"), "earlier");
  EXPECT_TRUE(scripted.processes.calls().empty());
}

}  // namespace
}  // namespace zv::eqapo
