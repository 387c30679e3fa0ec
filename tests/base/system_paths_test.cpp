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
// Windows 10 since its updates of 2022; wine names in README whether it has it): TMP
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
