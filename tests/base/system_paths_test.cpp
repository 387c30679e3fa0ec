/*
 * Checks how the program finds its own executable, temporary folder and configuration folder, and
 * which folders it accepts when it works for a user. The tests that redirect temp_dir and
 * xdg_config_home change variables of the whole process and put them back, so they must not run
 * beside other threads that read the environment. The ownership tests need root to lay out folders
 * of several owners, and are skipped without it. They turn each result into one number, 0 for
 * accepted or else the errno value, and compare it with a table.
 */
#include "base/system_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#else
#include <pwd.h>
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
  // The message is evaluated only if the assertion fails, so error() is not called on a result
  // that holds a path.
  ASSERT_TRUE(exe.has_value()) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  // The stem leaves out .exe, so one name serves all platforms.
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
  // Looked up at run time, since a direct import would keep the program from starting where the
  // function is missing. The answer is only printed: the rows below hold for either call.
  const bool newer = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W") != nullptr;
  std::printf("GetTempPath2W: %s\n", newer ? "there" : "missing, GetTempPathW is used");
  // Taken before TMP and TEMP are changed, so both test folders lie in the real temporary folder.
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
  // With both variables set TMP wins, and TEMP counts only once TMP is gone. The backslash matters
  // in the comparison, as a path with a closing separator is not equal to one without.
  const Row rows[] = {
      {tmp.c_str(), temp.c_str(), tmp.wstring() + L"\\"},
      {nullptr, temp.c_str(), temp.wstring() + L"\\"},
  };
  for (const Row& row : rows) {
    // A null value deletes the variable, so the table's nullptr can be passed on as it is.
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
  // Mode 0755: others may list and enter the folder but not write to it.
  const fs::perms closed = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  const fs::perms open = fs::perms::all;
  const fs::perms sticky = fs::perms::all | fs::perms::sticky_bit;
  // Each refused row differs from the first in a single value, so its EACCES can come from nothing
  // else. The owner 54321 needs no account, because chown takes any number.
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
    // permissions() replaces the whole mode, so the umask that applied when the folders were
    // created has no effect on the rows.
    fs::permissions(above, row.above);
    fs::permissions(folder, row.rights);
    ASSERT_EQ(::chown(above.c_str(), row.above_owner, row.above_owner), 0);
    ASSERT_EQ(::chown(folder.c_str(), row.owner, row.owner), 0);
    const auto checked = check_folder_is_users(folder);
    EXPECT_EQ(checked ? 0 : checked.error(), row.expected) << row.name;
  }
  // The link leads to the folder accepted in the first row, so ELOOP can only be due to the link
  // itself.
  fs::create_directory_symlink(root / "the user's, closed" / "folder", root / "link");
  const auto linked = check_folder_is_users(root / "link");
  EXPECT_EQ(linked ? 0 : linked.error(), ELOOP);
  fs::remove_all(root);
}

// An elevated copy acting for the user (PKEXEC_UID) reaches the user's folders
// only through folders the administrator or the user own, and below the first
// of the user's only through the user's own folders, never through a link the
// user made (made here as the user). Run as itself, it takes the path as named.
TEST(OpenForUser, AnElevatedCopyReachesOnlyTheUsersOwnFolders) {
  const auto user = zv::testing::test_user("zv-tester");
  const auto intruder = zv::testing::test_user("zv-intruder");
  if (!user || !intruder) GTEST_SKIP() << "needs root to act as other users";
  const std::string tag = "zv-open-for-user-" + std::to_string(std::random_device{}());
  const fs::path base = fs::temp_directory_path() / tag;
  // The account's home is made once, as useradd --create-home would.
  const passwd* entry = ::getpwnam(user->name.c_str());
  ASSERT_NE(entry, nullptr);
  const fs::path home = entry->pw_dir;
  // The home stays in place after the test, which removes only its own tagged folder in it.
  if (!fs::exists(home)) {
    fs::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), user->uid, user->gid), 0);
  }
  const fs::path in_home = home / tag;
  fs::create_directories(base / "admins");
  fs::create_directories(base / "open");
  fs::permissions(base / "open", fs::perms::all);
  fs::create_directories(base / "intruders");
  ASSERT_EQ(::chown((base / "intruders").c_str(), intruder->uid, intruder->gid), 0);
  for (const fs::path& p : {base / "user", base / "open" / "user"}) {
    fs::create_directories(p);
    ASSERT_EQ(::chown(p.c_str(), user->uid, user->gid), 0);
  }
  // mkdir -p also creates the tagged folder in the home, so that one belongs to the user too. The
  // links point to /etc, which exists, so a refusal cannot be mistaken for a missing target.
  ASSERT_EQ(zv::testing::shell_as(*user, "mkdir -p $H/plain $B/user/plain; ln -s /etc $H/link; ln -s /etc $B/user/link",
                                  {"B=" + base.string(), "H=" + in_home.string()}),
            0);
  ASSERT_EQ(zv::testing::shell_as(*intruder, "mkdir $B/intruders/user", {"B=" + base.string()}), 0);
  // Must follow the user's mkdir: made earlier, this call would have created plain as root's as
  // well, and the rows that need it to be the user's would fail.
  fs::create_directories(base / "user" / "plain" / "admins");

  struct Row {
    const char* what;
    fs::path folder;
    // Whether missing folders may be created on the way.
    bool make;
    int expected;  // 0: opened
  };
  // The first row lacks two levels, new and deeper, and both must be made. The row through the
  // home's link asks for creation as well, so following the link would leave a zorvelin folder in
  // /etc, which is looked for at the end.
  const Row rows[] = {
      {"below the home", in_home / "plain" / "new" / "deeper", true, 0},
      {"below the home, through a link", in_home / "link" / "zorvelin", true, ELOOP},
      {"the user's folder in the shared temporary folder", base / "user" / "plain" / "new", true, 0},
      {"a link in the user's folder", base / "user" / "link", false, ELOOP},
      {"a folder of the administrator's among the user's", base / "user" / "plain" / "admins" / "x", true, EACCES},
      {"another user's folder on the way", base / "intruders" / "user", false, EACCES},
      {"a folder others may change on the way", base / "open" / "user", false, EACCES},
      {"none of it the user's", base / "admins", true, EACCES},
      {"the system's folder", "/etc", false, EACCES},
      {"missing and not to be made", base / "user" / "plain" / "missing", false, ENOENT},
      {"a relative path", "relative/folder", true, EACCES},
  };
  ::setenv("PKEXEC_UID", std::to_string(user->uid).c_str(), 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto opened = OpenedFolder::open_for_user(row.folder, row.make);
    EXPECT_EQ(opened ? 0 : opened.error(), row.expected);
    // Only a folder that was opened, and was meant to be, has a path() to inspect.
    if (!opened || row.expected != 0) continue;
    struct stat named {};
    struct stat held {};
    // lstat looks at the name itself and stat follows links in path(), so equal inodes show that
    // the opened folder is the one at that name and not the target of a link.
    ASSERT_EQ(::lstat(row.folder.c_str(), &named), 0);
    ASSERT_EQ(::stat(opened->path().c_str(), &held), 0);
    EXPECT_TRUE(S_ISDIR(named.st_mode));
    EXPECT_EQ(named.st_ino, held.st_ino);
    // Made for the user, each part of it.
    EXPECT_EQ(named.st_uid, user->uid);
    // In the first row the parent, new, was made by the same call, so this catches a version that
    // hands over only the last folder.
    ASSERT_EQ(::lstat(row.folder.parent_path().c_str(), &named), 0);
    EXPECT_EQ(named.st_uid, user->uid);
  }
  ::unsetenv("PKEXEC_UID");
  // As itself, the path is taken as named, links and all.
  auto own = OpenedFolder::open_for_user(base / "user" / "link", false);
  ASSERT_TRUE(own);
  // The path keeps the link's name and is not resolved to /etc.
  EXPECT_EQ(own->path(), base / "user" / "link");
  EXPECT_FALSE(fs::exists("/etc/zorvelin"));
  fs::remove_all(base);
  fs::remove_all(in_home);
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
  // This branch is the second run, started by rerun_as below. It comes before the setup, which
  // only root can do.
  if (zv::testing::running_as_user()) {
    // Handed over by the root run, because the random part of the name cannot be worked out again
    // here.
    const fs::path root = std::getenv("ZV_FOLDER_ROOT");
    for (const Row& row : rows) {
      ::setenv("TMPDIR", (root / row.name).c_str(), 1);
      const auto made = make_private_temp_folder();
      EXPECT_EQ(made ? 0 : made.error(), row.expected) << row.name;
      if (!made) continue;
      EXPECT_EQ(*made, root / row.name / ("zorvelin-" + std::to_string(::geteuid()))) << row.name;
      struct stat info {};
      ASSERT_EQ(::lstat(made->c_str(), &info), 0) << row.name;
      // The mask drops the file type but keeps the setuid, setgid and sticky bits, so they must be
      // clear too. The folder in ours-open starts as 0777 and has to end as 0700.
      EXPECT_EQ(info.st_mode & 07777, 0700u) << row.name;
      EXPECT_EQ(info.st_uid, ::geteuid()) << row.name;
    }
    return;
  }
  const auto user = zv::testing::test_user("zv-tester");
  const auto intruder = zv::testing::test_user("zv-intruder");
  if (!user || !intruder) GTEST_SKIP() << "needs root to act as other users";
  const fs::path root = fs::temp_directory_path() / ("zv-private-" + std::to_string(std::random_device{}()));
  // The name the user's run will look for, built here from the same uid so that the folders and
  // the link are in its way.
  const std::string mine = "zorvelin-" + std::to_string(user->uid);
  for (const Row& row : rows) {
    fs::create_directories(root / row.name);
    fs::permissions(root / row.name, fs::perms::all | fs::perms::sticky_bit);  // shared as /tmp is
  }
  fs::create_directory(root / "ours-open" / mine);
  zv::testing::give_to(*user, root / "ours-open" / mine, fs::perms::all);
  // Each obstacle has one ground for refusal. The squatted folder is open to the user, so only its
  // owner is wrong, and the link leads to the user's own folder, so only its being a link counts.
  // The -m option sets the mode whatever the umask.
  ASSERT_EQ(zv::testing::shell_as(*intruder,
                                  "mkdir -m 0777 \"$R/squatted/" + mine + "\"; ln -s \"$R/ours-open/" + mine +
                                      "\" \"$R/linked/" + mine + "\"",
                                  {"R=" + root.string()}),
            0);
  // The folders must all be in place before this second run starts. Any result but 0 fails the
  // root run too.
  EXPECT_EQ(zv::testing::rerun_as(*user, {"ZV_FOLDER_ROOT=" + root.string()}), 0);
  // A refused folder must be left as it was, with its mode still 0777.
  EXPECT_EQ(fs::status(root / "squatted" / mine).permissions(), fs::perms::all);
  fs::remove_all(root);
}

TEST(TempDir, FollowsTmpdir) {
  const char* saved = getenv("TMPDIR");
  // Copied at once, since setenv may invalidate the pointer from getenv. Afterwards saved only
  // tells whether the variable was set.
  const std::string restore = saved ? saved : "";
  struct Row {
    const char* tmpdir;  // nullptr: unset
    const char* expected;
  };
  // An empty TMPDIR counts as unset. The first folder need not exist, as only the name is
  // compared.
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
  // An absolute XDG_CONFIG_HOME is used as it stands, while HOME gets .config added. With a
  // relative value and no HOME nothing is left to fall back on, so the result is empty.
  const Row rows[] = {
      {"/x/config", "/home/u", "/x/config"}, {"relative/config", "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},    {nullptr, "/home/u", "/home/u/.config"},
      {nullptr, "", std::nullopt},           {"relative/config", nullptr, std::nullopt},
  };
  // The optional keeps an unset variable apart from an empty one, so each can be restored as it
  // was.
  std::optional<std::string> saved[2];
  const char* names[2] = {"XDG_CONFIG_HOME", "HOME"};
  for (int i = 0; i < 2; ++i) {
    if (const char* value = getenv(names[i])) saved[i] = value;
  }
  for (const Row& row : rows) {
    // Same order as names, since one index serves both arrays.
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
