#include "base/file_replace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "second_user.h"
#endif

namespace zv {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_bytes(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

class FileReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* given = std::getenv("ZV_REPLACE_ROOT")) {
      root_ = given;
      return;
    }
    root_ = fs::temp_directory_path() / ("zv-replace-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
  }
  void TearDown() override {
#ifndef _WIN32
    if (zv::testing::running_as_user()) return;
#endif
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

TEST_F(FileReplaceTest, LeftoversOfEarlierWritesGoOthersStay) {
  const fs::path file = root_ / "registry.json";
  write_bytes(file, "old");
  struct Row {
    const char* name;
    bool removed;
  };
  const Row rows[] = {
      {"registry.json.tmp", true},         {"registry.json.12345.tmp", true}, {"registry.json.17-3.tmp", true},
      {"registry.json.abc.tmp", false},    {"registry.json.tmp.bak", false},  {"other.json.tmp", false},
      {"registry.json.12345.tmpx", false}, {"registry.jso.tmp", false},
  };
  for (const Row& row : rows) write_bytes(root_ / row.name, "left");
  ASSERT_FALSE(replace_file(file, "new"));
  EXPECT_EQ(read_bytes(file), "new");
  for (const Row& row : rows) EXPECT_EQ(fs::exists(root_ / row.name), !row.removed) << row.name;
}

TEST_F(FileReplaceTest, RefusedRenameRewritesInPlace) {
  const fs::path file = root_ / "apo-config.ini";
  write_bytes(file, std::string(5000, 'x'));
  std::vector<fs::path> renamed;
  FileReplacement how;
  how.rename = [&](const fs::path& from, const fs::path&) {
    renamed.push_back(from);
    return std::make_error_code(std::errc::permission_denied);
  };
  ASSERT_FALSE(replace_file(file, "short", how));
  EXPECT_EQ(read_bytes(file), "short");
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0].parent_path(), root_);
  EXPECT_FALSE(fs::exists(renamed[0]));
}

#ifndef _WIN32
unsigned mode_of(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

// A writer that is still at work holds its temporary file: it is not taken for a leftover.
TEST_F(FileReplaceTest, ATemporaryFileAWriterHoldsStays) {
  const fs::path file = root_ / "delta_game.txt";
  const fs::path held = root_ / "delta_game.txt.99.tmp";
  write_bytes(held, "being written");
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_FALSE(replace_file(file, "new"));
  EXPECT_TRUE(fs::exists(held));
  ::close(fd);
  ASSERT_FALSE(replace_file(file, "newer"));
  EXPECT_FALSE(fs::exists(held));
}

TEST_F(FileReplaceTest, RightsOfTheFile) {
  struct Row {
    const char* name;
    std::optional<unsigned> existing;  // none: no file yet
    FileReplacement how;
    unsigned expected;
  };
  const Row rows[] = {
      {"kept", 0640, {}, 0640},
      {"read-only stays read-only", 0444, {}, 0444},
      {"kept over the mode for new files", 0600, {0644, false}, 0600},
      {"new with its mode whatever the umask", std::nullopt, {0644, false}, 0644},
      {"new without a mode: the umask's", std::nullopt, {}, 0666 & ~077u},
      {"always the mode", 0666, {0644, true}, 0644},
  };
  const mode_t old_umask = ::umask(077);
  for (const Row& row : rows) {
    const fs::path file = root_ / row.name;
    if (row.existing) {
      write_bytes(file, "old");
      ASSERT_EQ(::chmod(file.c_str(), *row.existing), 0);
    }
    ASSERT_FALSE(replace_file(file, "new", row.how)) << row.name;
    EXPECT_EQ(read_bytes(file), "new") << row.name;
    EXPECT_EQ(mode_of(file), row.expected) << row.name;
  }
  ::umask(0);
  const fs::path open = root_ / "under umask 000";
  ASSERT_FALSE(replace_file(open, "new", {0644, false}));
  EXPECT_EQ(mode_of(open), 0644u);
  ::umask(old_umask);
}

TEST_F(FileReplaceTest, LinksAreFollowedOrRefused) {
  const fs::path target = root_ / "target.txt";
  const fs::path link = root_ / "link.txt";
  write_bytes(target, "old");
  fs::create_symlink("target.txt", link);

  ASSERT_FALSE(replace_file(link, "followed"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_bytes(target), "followed");

  FileReplacement refuse;
  refuse.link = FinalLink::refuse;
  EXPECT_EQ(replace_file(link, "refused", refuse), std::error_code(ELOOP, std::generic_category()));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_bytes(target), "followed");
  // A dangling link is refused as well, and makes nothing where it leads.
  const fs::path dangling = root_ / "dangling.txt";
  fs::create_symlink("nowhere.txt", dangling);
  EXPECT_EQ(replace_file(dangling, "refused", refuse), std::error_code(ELOOP, std::generic_category()));
  EXPECT_FALSE(fs::exists(root_ / "nowhere.txt"));
}

// What the user may not do is tried as that user: a folder that takes no new
// file still lets its writable file be rewritten, and a read-only file is
// refused whether or not the folder takes new files.
TEST_F(FileReplaceTest, AsAUserWithoutRightsToTheFolderOrTheFile) {
  const fs::path folder = root_ / "closed";
  if (zv::testing::running_as_user()) {
    EXPECT_FALSE(replace_file(folder / "delta_game.txt", "new"));
    EXPECT_EQ(replace_file(folder / "read-only.txt", "new"), std::error_code(EACCES, std::generic_category()));
    EXPECT_EQ(replace_file(root_ / "open" / "read-only.txt", "new"), std::error_code(EACCES, std::generic_category()));
    return;
  }
  const auto user = zv::testing::test_user("zv-tester");
  if (!user) GTEST_SKIP() << "needs root to act as another user";
  fs::create_directories(folder);
  write_bytes(folder / "delta_game.txt", std::string(3000, 'x'));
  write_bytes(folder / "read-only.txt", "old");
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  zv::testing::give_to(*user, folder / "delta_game.txt", fs::perms::owner_read | fs::perms::owner_write);
  zv::testing::give_to(*user, folder / "read-only.txt", fs::perms::owner_read);
  zv::testing::give_to(*user, folder, fs::perms::owner_read | fs::perms::owner_exec);
  // A folder that takes new files does not make its read-only file writable.
  fs::create_directories(root_ / "open");
  write_bytes(root_ / "open" / "read-only.txt", "old");
  zv::testing::give_to(*user, root_ / "open" / "read-only.txt", fs::perms::owner_read);
  zv::testing::give_to(*user, root_ / "open", fs::perms::owner_all);
  ASSERT_EQ(zv::testing::rerun_as(*user, {"ZV_REPLACE_ROOT=" + root_.string()}), 0);
  EXPECT_EQ(read_bytes(root_ / "open" / "read-only.txt"), "old");
  EXPECT_EQ(read_bytes(folder / "delta_game.txt"), "new");
  EXPECT_EQ(read_bytes(folder / "read-only.txt"), "old");
  EXPECT_EQ(mode_of(folder / "read-only.txt"), 0400u);
}
#endif

}  // namespace
}  // namespace zv
