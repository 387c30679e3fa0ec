// The installer download's pure parts (the link in the page, the progress rule,
// the folder candidates), the download folders in real temporary folders, and
// the reveal of a downloaded installer through the process fake. The download
// itself against a real HTTPS server is in installer_download_e2e_test.cpp.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "apo_integration/eqapo_installer.h"
#include "base/file_write.h"
#include "base/os_error.h"
#include "base/path_display.h"
#include "base/system_paths.h"
#include "eqapo_test_support.h"
#ifndef _WIN32
#include "second_user.h"
#endif
#include "platform/fake/http/fake_http.h"
#include "platform/fake/process/fake_processes.h"

namespace zv::eqapo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;
using testing::write_bytes;

const std::string kPrefix = "https://dl.example.test/project/equalizerapo/1.4.2/EqualizerAPO-x64-1.4.2.exe";

TEST(ExtractInstallerUrlTest, Table) {
  struct Case {
    const char* name;
    std::string page;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {"the first of two links", "<a href=\"" + kPrefix + "?a=1\">x</a> <a href=\"" + kPrefix + "?b=2\">",
       kPrefix + "?a=1"},
      {"&amp; decoded", "href=\"" + kPrefix + "?ts=1&amp;use_mirror=x\" next", kPrefix + "?ts=1&use_mirror=x"},
      {"decoded once, left to right", "\"" + kPrefix + "?a=&amp;amp;b\"", kPrefix + "?a=&amp;b"},
      {"other entities stay", "\"" + kPrefix + "?a=&lt;&#38;\"", kPrefix + "?a=&lt;&#38;"},
      {"a single quote first", "href='" + kPrefix + "?x=1' data=\"y\"", kPrefix + "?x=1"},
      {"a double quote before a single one", "\"" + kPrefix + "?x\" 'y'", kPrefix + "?x"},
      {"no quote: to the end of the text", "see " + kPrefix + "/rest of page ", kPrefix + "/rest of page "},
      {"the prefix alone", "\"" + kPrefix + "\"", kPrefix},
      {"no prefix", "<a href=\"https://dl.example.test/project/other.exe\">", std::nullopt},
      {"the prefix in other case",
       "\"" +
           std::string("HTTPS://DL.EXAMPLE.TEST/project/equalizerapo/1.4.2/"
                       "EqualizerAPO-x64-1.4.2.exe") +
           "\"",
       std::nullopt},
      {"the prefix cut short", "\"" + kPrefix.substr(0, kPrefix.size() - 1) + "\"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_installer_url(c.page, kPrefix), c.link) << c.name;
  }
}

TEST(InstallerAddressesTest, TheBuildsAddressesAreHttpsWithTheirPaths) {
  const InstallerAddresses a = installer_addresses();
  EXPECT_TRUE(a.page_url.starts_with("https://")) << a.page_url;
  EXPECT_TRUE(a.page_url.ends_with("/projects/equalizerapo/files/1.4.2/EqualizerAPO-x64-1.4.2.exe/download"));
  EXPECT_TRUE(a.link_prefix.starts_with("https://")) << a.link_prefix;
  EXPECT_TRUE(a.link_prefix.ends_with("/project/equalizerapo/1.4.2/EqualizerAPO-x64-1.4.2.exe"));
}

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

TEST(DownloadDirCandidatesTest, Table) {
  const fs::path user = fs::path("U"), local = fs::path("L"), pub = fs::path("P"), temp = fs::path("T");
  struct Case {
    const char* name;
    DownloadFolderSources sources;
    std::vector<fs::path> candidates;
  };
  const std::vector<Case> cases = {
      {"every variable set",
       {user, local, pub, temp},
       {user / "Downloads" / "Zorvelin", local / "Zorvelin" / "downloads", pub / "Downloads" / "Zorvelin",
        temp / "Zorvelin" / "downloads"}},
      {"without USERPROFILE the local data folder comes first",
       {std::nullopt, local, pub, temp},
       {local / "Zorvelin" / "downloads", pub / "Downloads" / "Zorvelin", temp / "Zorvelin" / "downloads"}},
      {"only PUBLIC",
       {std::nullopt, std::nullopt, pub, temp},
       {pub / "Downloads" / "Zorvelin", temp / "Zorvelin" / "downloads"}},
      {"none: the temporary folder alone",
       {std::nullopt, std::nullopt, std::nullopt, temp},
       {temp / "Zorvelin" / "downloads"}},
  };
  for (const Case& c : cases) EXPECT_EQ(download_dir_candidates(c.sources), c.candidates) << c.name;
}

TEST(DownloadDirCandidatesTest, FromTheEnvironment) {
  TempFolder root;
  testing::ScopedEnv user("USERPROFILE", std::nullopt);
  testing::ScopedEnv local("LOCALAPPDATA", path_display(root / "local"));
  testing::ScopedEnv pub("PUBLIC", std::nullopt);
#ifdef _WIN32
  const std::vector<fs::path> first = {root / "local" / "Zorvelin" / "downloads"};
#else
  // The user's download folder first; the temporary folder's candidate is the user's own folder there.
  testing::ScopedEnv downloads("XDG_DOWNLOAD_DIR", path_display(root / "Downloads"));
  const std::vector<fs::path> first = {root / "Downloads" / "Zorvelin", root / "local" / "Zorvelin" / "downloads"};
#endif
  std::vector<fs::path> expected = first;
  expected.push_back(private_temp_folder_path() / "Zorvelin" / "downloads");
  EXPECT_EQ(download_dir_candidates(download_folder_sources_from_system()), expected);
}

// What the system says when a file is opened for writing where a folder stands.
std::string folder_in_the_way_text() {
#ifdef _WIN32
  return os_error_text(5);
#else
  return os_error_text(EISDIR);
#endif
}

TEST(PrepareDownloadDirTest, FoldersThatDoNotWorkAreNotedAndPassed) {
  TempFolder root;
  write_bytes(root / "file", "x");
  const fs::path under_file = root / "file" / "Zorvelin";  // its parent is a regular file
  const fs::path probe_blocked = root / "blocked";
  fs::create_directories(probe_blocked / ".zorvelin-download-probe");
  const fs::path usable = root / "made" / "Zorvelin" / "downloads";
  {
    SCOPED_TRACE("the first working candidate is made and used, the probe gone");
    auto chosen = prepare_download_dir({under_file, probe_blocked, usable});
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(*chosen, usable);
    EXPECT_TRUE(fs::is_directory(usable));
    EXPECT_FALSE(fs::exists(usable / ".zorvelin-download-probe"));
    EXPECT_TRUE(fs::is_directory(probe_blocked / ".zorvelin-download-probe"));
  }
  {
    SCOPED_TRACE("none works: one note per candidate in order");
    auto chosen = prepare_download_dir({under_file, probe_blocked});
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error(), (CommandError{"downloadFailed",
                                            "无法创建安装包下载目录（" + path_display(under_file) + ": 无法创建；" +
                                                path_display(probe_blocked) + ": " + folder_in_the_way_text() +
                                                "）。请从文件资源管理器直接启动澜岑，或手动指定一个可写目录。",
                                            std::nullopt}));
  }
}

#ifndef _WIN32
// Another user of the machine prepares the shared temporary folder: the old
// download folder and the user's own folder's name made first, open to all,
// each with the probe's name linked to a file of the user. The user's own
// download folder is taken when it can be made; no folder of the other user's
// is ever used, and the user's file is never written.
TEST(PrepareDownloadDirTest, AnotherUsersFoldersInTheSharedTemporaryFolderAreNeverUsed) {
  if (zv::testing::running_as_user()) {
    const fs::path root = std::getenv("ZV_DOWNLOAD_ROOT");
    const std::string home = std::getenv("HOME");
    auto chosen = prepare_download_dir(download_dir_candidates(download_folder_sources_from_system()));
    if (home == (root / "home").string()) {
      ASSERT_TRUE(chosen) << chosen.error().message;
      EXPECT_EQ(*chosen, root / "home" / "Downloads" / "Zorvelin");
    } else {
      ASSERT_FALSE(chosen);
      EXPECT_EQ(chosen.error().code, "downloadFailed");
      const std::string own = (private_temp_folder_path() / "Zorvelin" / "downloads").string();
      EXPECT_NE(chosen.error().message.find(own + ": " + os_error_text(EACCES)), std::string::npos)
          << chosen.error().message;
    }
    return;
  }
  const auto user = zv::testing::test_user("zv-tester");
  const auto intruder = zv::testing::test_user("zv-intruder");
  if (!user || !intruder) GTEST_SKIP() << "needs root to act as other users";
  TempFolder root;
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(root / "tmp");
  fs::permissions(root / "tmp", fs::perms::all | fs::perms::sticky_bit);
  fs::create_directories(root / "home");
  fs::create_directories(root / "closed-home");  // the administrator's: no Downloads can be made there
  write_bytes(root / "home" / "precious", "the user's own");
  zv::testing::give_to(*user, root / "home" / "precious", fs::perms::owner_read | fs::perms::owner_write);
  zv::testing::give_to(*user, root / "home", fs::perms::owner_all | fs::perms::others_exec);
  const std::string mine = "zorvelin-" + std::to_string(user->uid);
  const std::string plant =
      "for d in \"$T/Zorvelin/downloads\" \"$T/" + mine +
      "/Zorvelin/downloads\"; do mkdir -p \"$d\"; ln -s \"$P\" \"$d/.zorvelin-download-probe\"; done; "
      "chmod 0777 \"$T/Zorvelin\" \"$T/Zorvelin/downloads\" \"$T/" +
      mine + "\" \"$T/" + mine + "/Zorvelin\" \"$T/" + mine + "/Zorvelin/downloads\"";
  ASSERT_EQ(zv::testing::shell_as(*intruder, plant,
                                  {"T=" + (root / "tmp").string(), "P=" + (root / "home" / "precious").string()}),
            0);
  for (const char* home : {"home", "closed-home"}) {
    SCOPED_TRACE(home);
    EXPECT_EQ(zv::testing::rerun_as(*user, {"ZV_DOWNLOAD_ROOT=" + root.path().string(),
                                            "TMPDIR=" + (root / "tmp").string(), "HOME=" + (root / home).string()}),
              0);
    EXPECT_EQ(testing::read_bytes(root / "home" / "precious"), "the user's own");
  }
}
#endif

TEST(RevealInExplorerTest, FailuresBecomeTheirTexts) {
  struct Case {
    const char* name;
    RevealError error;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no shell item", {0x80070002u, "", RevealError::Step::locate}, "无法定位安装包（HRESULT 0x80070002）。"},
      {"selection refused",
       {0x8000FFFFu, "", RevealError::Step::select},
       "无法在资源管理器中定位安装包（HRESULT 0x8000FFFF）。"},
      {"leading zeros kept",
       {0x1u, "", RevealError::Step::select},
       "无法在资源管理器中定位安装包（HRESULT 0x00000001）。"},
      {"no file manager started",
       {2, "No such file or directory (os error 2)", RevealError::Step::start},
       "无法打开安装包所在的文件夹：No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    FakeProcesses processes;
    processes.on_reveal_file = [&](const FakeProcessCall&) -> Expected<void, RevealError> {
      return unexpected(c.error);
    };
    auto revealed = reveal_in_explorer(processes, fs::path("x.exe"));
    ASSERT_FALSE(revealed) << c.name;
    EXPECT_EQ(revealed.error(), (CommandError{"openFolderFailed", c.message, std::nullopt})) << c.name;
  }
}

TEST(OpenInstallerLocationTest, Outcomes) {
  TempFolder root;
  const fs::path first = root / "first", second = root / "second";
  FakeProcesses processes;
  {
    SCOPED_TRACE("nothing downloaded; no folder made");
    auto found = open_installer_location(processes, {first, second});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), (CommandError{"installerMissing",
                                           "还没有下载 Equalizer APO 安装包，请先点击「一键安装」。", std::nullopt}));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(processes.calls().empty());
  }
  fs::create_directories(first / "EqualizerAPO-x64-1.4.2.exe");  // a folder of that name is no installer
  fs::create_directories(second);
  write_bytes(second / "EqualizerAPO-x64-1.4.2.exe", "MZ12345");
  {
    SCOPED_TRACE("a folder of the name is passed over");
    auto found = open_installer_location(processes, {first, second});
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->path, path_display(second / "EqualizerAPO-x64-1.4.2.exe"));
    EXPECT_EQ(found->bytes, 7u);
    EXPECT_TRUE(found->opened);
    ASSERT_EQ(processes.calls().size(), 1u);
    EXPECT_EQ(processes.calls()[0].operation, FakeProcessCall::Operation::reveal_file);
    EXPECT_EQ(processes.calls()[0].program, second / "EqualizerAPO-x64-1.4.2.exe");
  }
  fs::remove(first / "EqualizerAPO-x64-1.4.2.exe");
  write_bytes(first / "EqualizerAPO-x64-1.4.2.exe", "MZ1");
  {
    SCOPED_TRACE("the first candidate that holds one wins; a refused reveal only clears opened");
    FakeProcesses refusing;
    refusing.on_reveal_file = [](const FakeProcessCall&) -> Expected<void, RevealError> {
      return unexpected(RevealError{0x80004005u, "", RevealError::Step::select});
    };
    auto found = open_installer_location(refusing, {first, second});
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->path, path_display(first / "EqualizerAPO-x64-1.4.2.exe"));
    EXPECT_EQ(found->bytes, 3u);
    EXPECT_FALSE(found->opened);
  }
#ifndef _WIN32
  {
    SCOPED_TRACE("an entry that is no folder but has no size to read");
    fs::remove(first / "EqualizerAPO-x64-1.4.2.exe");
    const fs::path fifo = first / "EqualizerAPO-x64-1.4.2.exe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto found = open_installer_location(processes, {first, second});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().code, "installerMissing");
    EXPECT_TRUE(found.error().message.starts_with("无法读取已下载的安装包："));
    EXPECT_GT(found.error().message.size(), std::string("无法读取已下载的安装包：").size());
    EXPECT_EQ(found.error().path, path_display(fifo));
  }
#endif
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
