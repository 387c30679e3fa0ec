#include "base/system_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#else
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "second_user.h"
#endif

namespace zv {
namespace {

TEST(CurrentExePath, NamesThisTestProgram) {
  const auto exe = current_exe_path();
  ASSERT_TRUE(exe.has_value()) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->stem(), "base_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
}

TEST(TempDir, IsAnExistingFolder) {
  const std::filesystem::path dir = temp_dir();
  EXPECT_TRUE(dir.is_absolute()) << dir;
  EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
}

#ifdef _WIN32
// The folder comes from GetTempPath2W where the system has it (Windows 11, and
// Windows 10 since its updates of 2022; docs/windows-under-wine.md says whether wine has it): TMP
// first, then TEMP, each with a closing backslash; the older GetTempPathW otherwise.
TEST(TempDir, FollowsTmpThenTempThroughTheNewerCallWhereThereIsOne) {
  const bool newer = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W") != nullptr;
  std::printf("GetTempPath2W: %s\n", newer ? "there" : "missing, GetTempPathW is used");
  const std::filesystem::path base = temp_dir();
  const std::filesystem::path tmp = base / "zv-tmp-first";
  const std::filesystem::path temp = base / "zv-temp-second";
  std::filesystem::create_directories(tmp);
  std::filesystem::create_directories(temp);
  wchar_t saved_tmp[MAX_PATH + 1] = {};
  wchar_t saved_temp[MAX_PATH + 1] = {};
  const bool had_tmp = GetEnvironmentVariableW(L"TMP", saved_tmp, MAX_PATH + 1) > 0;
  const bool had_temp = GetEnvironmentVariableW(L"TEMP", saved_temp, MAX_PATH + 1) > 0;
  struct Row {
    const wchar_t* tmp;   // nullptr: unset
    const wchar_t* temp;  // nullptr: unset
    std::filesystem::path expected;
  };
  const Row rows[] = {
      {tmp.c_str(), temp.c_str(), tmp.wstring() + L"\\"},
      {nullptr, temp.c_str(), temp.wstring() + L"\\"},
  };
  for (const Row& row : rows) {
    SetEnvironmentVariableW(L"TMP", row.tmp);
    SetEnvironmentVariableW(L"TEMP", row.temp);
    EXPECT_EQ(temp_dir(), row.expected) << (row.tmp ? "TMP set" : "TEMP alone");
  }
  SetEnvironmentVariableW(L"TMP", had_tmp ? saved_tmp : nullptr);
  SetEnvironmentVariableW(L"TEMP", had_temp ? saved_temp : nullptr);
  std::filesystem::remove(tmp);
  std::filesystem::remove(temp);
}
#endif

#ifndef _WIN32
namespace fs = std::filesystem;

// Only the user (and the administrator) may have a say over the folder and
// everything above it; a sticky folder open to all (as /tmp) is no say.
TEST(CheckFolderIsUsers, OwnersAndRightsOfTheFolderAndAbove) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
  const fs::path root = fs::temp_directory_path() / ("zv-folder-check-" + std::to_string(std::random_device{}()));
  struct Row {
    const char* name;
    fs::perms above;  // the folder above the one checked
    uid_t above_owner;
    fs::perms rights;
    uid_t owner;
    int expected;  // 0: accepted
  };
  const fs::perms closed = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  const fs::perms open = fs::perms::all;
  const fs::perms sticky = fs::perms::all | fs::perms::sticky_bit;
  const Row rows[] = {
      {"the user's, closed", closed, 0, closed, 0, 0},
      {"under a sticky folder open to all", sticky, 0, closed, 0, 0},
      {"private", closed, 0, fs::perms::owner_all, 0, 0},
      {"another user's", closed, 0, closed, 54321, EACCES},
      {"open to others' writes", closed, 0, open, 0, EACCES},
      {"open to the group's writes", closed, 0, closed | fs::perms::group_write, 0, EACCES},
      {"under a folder open to all, not sticky", open, 0, closed, 0, EACCES},
      {"under another user's folder", closed, 54321, closed, 0, EACCES},
  };
  for (const Row& row : rows) {
    const fs::path above = root / row.name;
    const fs::path folder = above / "folder";
    fs::create_directories(folder);
    fs::permissions(above, row.above);
    fs::permissions(folder, row.rights);
    ASSERT_EQ(::chown(above.c_str(), row.above_owner, row.above_owner), 0);
    ASSERT_EQ(::chown(folder.c_str(), row.owner, row.owner), 0);
    const auto checked = check_folder_is_users(folder);
    EXPECT_EQ(checked ? 0 : checked.error(), row.expected) << row.name;
  }
  fs::create_directory_symlink(root / "the user's, closed" / "folder", root / "link");
  const auto linked = check_folder_is_users(root / "link");
  EXPECT_EQ(linked ? 0 : linked.error(), ELOOP);
  fs::remove_all(root);
}

// Tried by the user: the folder is made private, a folder of the user's that is
// open is closed, and one that another user put at its name first, or a link
// there, is refused, whatever it holds.
TEST(MakePrivateTempFolder, AsTheUserWithAnotherUserSquatting) {
  struct Row {
    const char* name;
    int expected;  // 0: made or taken, private
  };
  const Row rows[] = {{"fresh", 0}, {"ours-open", 0}, {"squatted", EACCES}, {"linked", EACCES}};
  if (zv::testing::running_as_user()) {
    const fs::path root = std::getenv("ZV_FOLDER_ROOT");
    for (const Row& row : rows) {
      ::setenv("TMPDIR", (root / row.name).c_str(), 1);
      const auto made = make_private_temp_folder();
      EXPECT_EQ(made ? 0 : made.error(), row.expected) << row.name;
      if (!made) continue;
      EXPECT_EQ(*made, root / row.name / ("zorvelin-" + std::to_string(::geteuid()))) << row.name;
      struct stat info {};
      ASSERT_EQ(::lstat(made->c_str(), &info), 0) << row.name;
      EXPECT_EQ(info.st_mode & 07777, 0700u) << row.name;
      EXPECT_EQ(info.st_uid, ::geteuid()) << row.name;
    }
    return;
  }
  const auto user = zv::testing::test_user("zv-tester");
  const auto intruder = zv::testing::test_user("zv-intruder");
  if (!user || !intruder) GTEST_SKIP() << "needs root to act as other users";
  const fs::path root = fs::temp_directory_path() / ("zv-private-" + std::to_string(std::random_device{}()));
  const std::string mine = "zorvelin-" + std::to_string(user->uid);
  for (const Row& row : rows) {
    fs::create_directories(root / row.name);
    fs::permissions(root / row.name, fs::perms::all | fs::perms::sticky_bit);  // shared as /tmp is
  }
  fs::create_directory(root / "ours-open" / mine);
  zv::testing::give_to(*user, root / "ours-open" / mine, fs::perms::all);
  ASSERT_EQ(zv::testing::shell_as(*intruder,
                                  "mkdir -m 0777 \"$R/squatted/" + mine + "\"; ln -s \"$R/ours-open/" + mine +
                                      "\" \"$R/linked/" + mine + "\"",
                                  {"R=" + root.string()}),
            0);
  EXPECT_EQ(zv::testing::rerun_as(*user, {"ZV_FOLDER_ROOT=" + root.string()}), 0);
  EXPECT_EQ(fs::status(root / "squatted" / mine).permissions(), fs::perms::all);
  fs::remove_all(root);
}

TEST(TempDir, FollowsTmpdir) {
  const char* saved = getenv("TMPDIR");
  const std::string restore = saved ? saved : "";
  struct Row {
    const char* tmpdir;  // nullptr: unset
    const char* expected;
  };
  const Row rows[] = {{"/var/tmp/zv", "/var/tmp/zv"}, {"", "/tmp"}, {nullptr, "/tmp"}};
  for (const Row& row : rows) {
    if (row.tmpdir) {
      setenv("TMPDIR", row.tmpdir, 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_EQ(temp_dir(), std::filesystem::path(row.expected));
  }
  if (saved) {
    setenv("TMPDIR", restore.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(XdgConfigHome, AbsoluteXdgConfigHomeElseANonEmptyHome) {
  struct Row {
    const char* xdg_config_home;  // nullptr: unset
    const char* home;             // nullptr: unset
    std::optional<std::filesystem::path> expected;
  };
  const Row rows[] = {
      {"/x/config", "/home/u", "/x/config"}, {"relative/config", "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},    {nullptr, "/home/u", "/home/u/.config"},
      {nullptr, "", std::nullopt},           {"relative/config", nullptr, std::nullopt},
  };
  std::optional<std::string> saved[2];
  const char* names[2] = {"XDG_CONFIG_HOME", "HOME"};
  for (int i = 0; i < 2; ++i) {
    if (const char* value = getenv(names[i])) saved[i] = value;
  }
  for (const Row& row : rows) {
    const char* values[2] = {row.xdg_config_home, row.home};
    for (int i = 0; i < 2; ++i) {
      if (values[i]) {
        setenv(names[i], values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    EXPECT_EQ(xdg_config_home(), row.expected)
        << (row.xdg_config_home ? row.xdg_config_home : "(unset)") << " " << (row.home ? row.home : "(unset)");
  }
  for (int i = 0; i < 2; ++i) {
    if (saved[i]) {
      setenv(names[i], saved[i]->c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}
#endif

}  // namespace
}  // namespace zv
