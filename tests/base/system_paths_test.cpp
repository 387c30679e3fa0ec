#include "base/system_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#ifndef _WIN32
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
