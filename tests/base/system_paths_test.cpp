#include "base/system_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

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
#endif

}  // namespace
}  // namespace zv
