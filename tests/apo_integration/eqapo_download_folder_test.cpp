// The download folders: the candidates from their sources and the
// environment, and the choice among them in real temporary folders, another
// user's folders included.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "apo_integration/eqapo_download_folder.h"
#include "base/os_error.h"
#include "base/path_display.h"
#include "base/system_paths.h"
#include "eqapo_test_support.h"
#ifndef _WIN32
#include "second_user.h"
#endif

namespace zv::eqapo {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_bytes;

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

}  // namespace
}  // namespace zv::eqapo
