#include "app_shell/web_view_data_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <pwd.h>
#endif

#include "base/os_error.h"

namespace zv::app {
namespace {

namespace fs = std::filesystem;

// The system's causes of the two unusable folders below, by their system numbers.
#ifdef _WIN32
// ERROR_PATH_NOT_FOUND: a folder under a regular file; ERROR_ACCESS_DENIED: a
// file opened for writing whose name is a folder's.
const std::string kUnderAFile = os_error_text(3);
const std::string kNameIsAFolder = os_error_text(5);
#else
const std::string kUnderAFile = "Not a directory (os error 20)";
const std::string kNameIsAFolder = "Is a directory (os error 21)";
#endif

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zv-data-folder-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A folder that cannot hold folders: its parent is a regular file.
  fs::path under_a_file(const std::string& name) {
    std::ofstream(root_ / (name + ".file")) << "x";
    return root_ / (name + ".file");
  }

  zv::Expected<fs::path, std::string> choose(const DataFolderSources& sources) {
    zv::MoveFunction<void(std::string_view)> sink([this](std::string_view line) { lines_.emplace_back(line); });
    return choose_data_folder(data_folder_candidates(sources), sink);
  }

  fs::path root_;
  std::vector<std::string> lines_;
};

TEST_F(DataFolderTest, CandidatesInOrderWithMissingSourcesLeftOut) {
  struct Case {
    DataFolderSources sources;
    std::vector<fs::path> expected;
  };
  const Case cases[] = {
      {{fs::path("/l"), fs::path("/r"), fs::path("/t"), fs::path("/opt/z/zorvelin")},
       {"/l/com.zorvelin.apo/WebView2", "/r/com.zorvelin.apo/WebView2", "/t/Zorvelin3/WebView2",
        "/opt/z/webview-data"}},
      {{std::nullopt, std::nullopt, fs::path("/t"), std::nullopt}, {"/t/Zorvelin3/WebView2"}},
      {{std::nullopt, fs::path("/r"), fs::path("/t"), fs::path("zorvelin")},
       {"/r/com.zorvelin.apo/WebView2", "/t/Zorvelin3/WebView2"}},  // a program path with no folder
  };
  for (const Case& c : cases) EXPECT_EQ(data_folder_candidates(c.sources), c.expected);
}

TEST_F(DataFolderTest, FirstUsableCandidateWins) {
  const fs::path file = under_a_file("local");
  auto chosen = choose({file, root_ / "roaming", root_ / "temp", root_ / "bin" / "zorvelin"});
  const fs::path expected = root_ / "roaming" / "com.zorvelin.apo" / "WebView2";
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, expected);
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_FALSE(fs::exists(expected / ".zorvelin-write-probe"));
#ifndef _WIN32
  // The folders made for it are the user's own (POSIX rights; Windows keeps its own).
  EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(root_ / "roaming" / "com.zorvelin.apo").permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  // Candidates after the chosen one are not touched.
  EXPECT_FALSE(fs::exists(root_ / "temp"));
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], "[澜岑] WebView2 data directory unavailable: " +
                           (file / "com.zorvelin.apo" / "WebView2").string() + ": " + kUnderAFile);
  EXPECT_EQ(lines_[1], "[澜岑] WebView2 data directory: " + expected.string());
}

TEST_F(DataFolderTest, LeftoverProbeIsOverwrittenAndRemoved) {
  const fs::path folder = root_ / "local" / "com.zorvelin.apo" / "WebView2";
  fs::create_directories(folder);
  std::ofstream(folder / ".zorvelin-write-probe") << "left from an earlier run";
  auto chosen = choose({root_ / "local", std::nullopt, root_ / "temp", std::nullopt});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, folder);
  EXPECT_FALSE(fs::exists(folder / ".zorvelin-write-probe"));
}

#ifndef _WIN32
// The sign-in token lives in the chosen folder: one of ours that others may read
// is made private, however it came to be (POSIX rights; Windows keeps its own).
TEST_F(DataFolderTest, AnExistingFolderOpenToOthersIsMadePrivate) {
  const fs::path folder = root_ / "local" / "com.zorvelin.apo" / "WebView2";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  auto chosen = choose({root_ / "local", std::nullopt, root_ / "temp", std::nullopt});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(lines_, std::vector<std::string>{"[澜岑] WebView2 data directory: " + folder.string()});
}

// The elevated copy is handed the HOME and XDG folders of the user who started
// it: its page data goes to its own user's folders, none of the user's, which
// the user's copy could no longer use once the administrator's files are in it.
TEST_F(DataFolderTest, AnElevatedCopyKeepsItsPageDataOutOfTheUsersFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "an elevated copy runs as root";
  const fs::path home = root_ / "home" / "user";
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  auto set = [&saved](const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  };
  set("HOME", home.string());
  set("XDG_DATA_HOME", (home / ".local" / "share").string());
  set("XDG_CONFIG_HOME", (home / ".config").string());
  set("LOCALAPPDATA", std::nullopt);
  set("APPDATA", std::nullopt);
  set("TMPDIR", root_.string());
  set("PKEXEC_UID", std::nullopt);
  const std::vector<fs::path> own = data_folder_candidates(xdg_data_folder_sources());
  ::setenv("PKEXEC_UID", "4242", 1);
  const std::vector<fs::path> elevated = data_folder_candidates(xdg_data_folder_sources());
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    if (it->value) ::setenv(it->name.c_str(), it->value->c_str(), 1);
    else ::unsetenv(it->name.c_str());
  }

  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own[0], home / ".local" / "share" / "com.zorvelin.apo" / "WebView2");
  const passwd* root_entry = ::getpwuid(0);
  ASSERT_NE(root_entry, nullptr);
  const fs::path root_home = root_entry->pw_dir;
  ASSERT_GE(elevated.size(), 3u);
  EXPECT_EQ(elevated[0], root_home / ".local" / "share" / "com.zorvelin.apo" / "WebView2");
  EXPECT_EQ(elevated[1], root_home / ".config" / "com.zorvelin.apo" / "WebView2");
  EXPECT_EQ(elevated[2], root_ / "zorvelin-0" / "Zorvelin3" / "WebView2");
  for (const fs::path& candidate : elevated) {
    EXPECT_FALSE(candidate.string().starts_with(home.string())) << candidate;
  }
}

// Another user's folder is not ours to change: it is used as it is, and said so.
TEST_F(DataFolderTest, AFolderOfAnotherUserIsReportedNotChanged) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const fs::path folder = root_ / "local" / "com.zorvelin.apo" / "WebView2";
  fs::create_directories(folder);
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_all;
  fs::permissions(folder, open);
  ASSERT_EQ(::chown(folder.c_str(), 54321, 54321), 0);
  auto chosen = choose({root_ / "local", std::nullopt, root_ / "temp", std::nullopt});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, open);
  EXPECT_EQ(lines_, (std::vector<std::string>{"[澜岑] WebView2 data directory cannot be made private: " +
                                                  folder.string() + ": it belongs to another user",
                                              "[澜岑] WebView2 data directory: " + folder.string()}));
}
#endif

TEST_F(DataFolderTest, EveryCandidateUnusable) {
  // Unusable without relying on permissions (the tests run as root): a regular file
  // as the parent, or the probe's name already taken by a folder.
  const fs::path local = under_a_file("local");
  const fs::path roaming = under_a_file("roaming");
  const fs::path temp_folder = root_ / "temp" / "Zorvelin3" / "WebView2";
  fs::create_directories(temp_folder / ".zorvelin-write-probe");
  const fs::path exe_folder = root_ / "bin";
  fs::create_directories(exe_folder / "webview-data" / ".zorvelin-write-probe");

  auto chosen = choose({local, roaming, root_ / "temp", exe_folder / "zorvelin"});
  ASSERT_FALSE(chosen);
  const std::string m1 = (local / "com.zorvelin.apo" / "WebView2").string() + ": " + kUnderAFile;
  const std::string m2 = (roaming / "com.zorvelin.apo" / "WebView2").string() + ": " + kUnderAFile;
  const std::string m3 = temp_folder.string() + ": " + kNameIsAFolder;
  const std::string m4 = (exe_folder / "webview-data").string() + ": " + kNameIsAFolder;
  EXPECT_EQ(chosen.error(),
            "unable to find a writable WebView2 data directory (" + m1 + "; " + m2 + "; " + m3 + "; " + m4 + ")");
  const std::vector<std::string> expected_lines = {
      "[澜岑] WebView2 data directory unavailable: " + m1, "[澜岑] WebView2 data directory unavailable: " + m2,
      "[澜岑] WebView2 data directory unavailable: " + m3, "[澜岑] WebView2 data directory unavailable: " + m4};
  EXPECT_EQ(lines_, expected_lines);
}

}  // namespace
}  // namespace zv::app
