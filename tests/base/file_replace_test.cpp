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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "second_user.h"
#include "small_file_system.h"

// Every sync of a file this program asks for while a case records them: the
// file and its size then. Defined here, they stand in for the C library's for
// every caller in the program, replace_file's included.
namespace {
struct SyncedFile {
  dev_t dev;
  ino_t ino;
  off_t size;
};
std::atomic<bool> recording_syncs{false};
std::mutex synced_mutex;
std::vector<SyncedFile> synced_files;

void note_sync(int fd) {
  if (!recording_syncs.load()) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  std::lock_guard lock(synced_mutex);
  synced_files.push_back({info.st_dev, info.st_ino, info.st_size});
}
}  // namespace

extern "C" int fsync(int fd) {
  note_sync(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  note_sync(fd);
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

// Another writer's sweep of leftovers, landing where it hurts: a file about to
// be locked and waited for is first swept as a leftover, as a sweep of another
// process that opened it just before would. As many times as asked for.
namespace {
std::atomic<int> sweeps_before_a_lock{0};
}

extern "C" int flock(int fd, int operation) {
  if ((operation & LOCK_NB) == 0 && (operation & LOCK_EX) != 0 && sweeps_before_a_lock.load() > 0) {
    --sweeps_before_a_lock;
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (!ec) {
      zv::remove_abandoned_files(file.parent_path(), [](std::string_view name) { return name.ends_with(".tmp"); });
    }
  }
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}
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
    if (zv::testing::running_as_user() || zv::testing::in_private_mounts()) return;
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

// The new bytes are on the disk before the rename puts them in the file's
// place: a crash just after it finds the new contents, not an empty file.
TEST_F(FileReplaceTest, TheNewBytesAreSyncedBeforeTheRename) {
  const fs::path file = root_ / "registry.json";
  write_bytes(file, "old");
  const std::string bytes(10000, 'n');
  bool synced_before = false;
  FileReplacement how;
  how.rename = [&](const fs::path& from, const fs::path& to) {
    struct stat info {};
    EXPECT_EQ(::stat(from.c_str(), &info), 0);
    std::lock_guard lock(synced_mutex);
    for (const SyncedFile& s : synced_files) {
      if (s.dev == info.st_dev && s.ino == info.st_ino && s.size == static_cast<off_t>(bytes.size())) {
        synced_before = true;
      }
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code()
                                                   : std::error_code(errno, std::generic_category());
  };
  synced_files.clear();
  recording_syncs = true;
  const std::error_code failed = replace_file(file, bytes, how);
  recording_syncs = false;
  ASSERT_FALSE(failed) << failed.message();
  EXPECT_TRUE(synced_before);
  EXPECT_EQ(read_bytes(file), bytes);
}

// A disk that takes no more bytes, or no more bytes and no more files: the
// store stays whole and the write answers the system's error. The new bytes
// are more than the old, so a rewrite in place would cut the file short.
TEST_F(FileReplaceTest, AFullDiskLeavesTheOldFileWhole) {
  struct Case {
    const char* what;
    bool inodes_too;
  };
  const Case cases[] = {{"blocks", false}, {"blocks and inodes", true}};
  if (zv::testing::in_private_mounts()) {
    const std::string old_bytes(256 * 1024, 'o');
    const std::string new_bytes(1024 * 1024, 'n');
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const fs::path disk = root_ / c.what;
      ASSERT_TRUE(fs::create_directory(disk));
      zv::testing::SmallFileSystem small(disk, 1024 * 1024, 64);
      ASSERT_TRUE(small.mounted()) << small.error();
      const fs::path file = disk / "registry.json";
      write_bytes(file, old_bytes);
      ASSERT_TRUE(read_bytes(file) == old_bytes);
      ASSERT_TRUE(zv::testing::fill_blocks(disk / "filler"));
      if (c.inodes_too) {
        ASSERT_TRUE(zv::testing::fill_inodes(disk, "empty-"));
      }
      FileReplacement how;
      how.mode = 0600;
      how.mode_always = true;
      EXPECT_EQ(replace_file(file, new_bytes, how), std::error_code(ENOSPC, std::generic_category()));
      const std::string kept = read_bytes(file);
      EXPECT_TRUE(kept == old_bytes) << kept.size() << " bytes of " << old_bytes.size() << " kept";
      for (const auto& entry : fs::directory_iterator(disk)) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
      }
    }
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  EXPECT_EQ(zv::testing::rerun_in_private_mounts({"ZV_REPLACE_ROOT=" + root_.string()}), 0);
}

// A folder that takes no new file leaves the file to be rewritten in place; on a
// full disk that happens only once there is room for all of the new bytes, else
// the old file stays whole and the error is answered. The old file holds 20,000
// bytes in five pages of 4,096: one byte beyond them needs a page the disk does
// not have, while new bytes that fit its pages, or are fewer, are written.
TEST_F(FileReplaceTest, InPlaceOnAFullDiskNeedsRoomFirst) {
  const fs::path disk = root_ / "disk";
  const fs::path file = disk / "closed" / "config.txt";
  const std::string old_bytes(20000, 'o');
  struct Row {
    std::size_t size;
    bool fits;
  };
  const Row rows[] = {{60000, false}, {20481, false}, {20480, true}, {5, true}};
  if (zv::testing::running_as_user()) {
    std::string now = old_bytes;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.size);
      const std::string new_bytes(row.size, 'n');
      const std::error_code answer = replace_file(file, new_bytes);
      if (row.fits) {
        EXPECT_FALSE(answer) << answer.message();
        now = new_bytes;
      } else {
        EXPECT_EQ(answer, std::error_code(ENOSPC, std::generic_category()));
      }
      const std::string kept = read_bytes(file);
      EXPECT_TRUE(kept == now) << kept.size() << " bytes, " << now.size() << " expected";
    }
    return;
  }
  if (zv::testing::in_private_mounts()) {
    const auto user = zv::testing::test_user("zv-tester");
    ASSERT_TRUE(user);
    ASSERT_TRUE(fs::create_directory(disk));
    zv::testing::SmallFileSystem small(disk, 256 * 1024, 64);
    ASSERT_TRUE(small.mounted()) << small.error();
    fs::create_directory(disk / "closed");
    write_bytes(file, old_bytes);
    zv::testing::give_to(*user, file, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(zv::testing::fill_blocks(disk / "filler"));
    EXPECT_EQ(zv::testing::rerun_as(*user, {"ZV_REPLACE_ROOT=" + root_.string(), "ZV_PRIVATE_MOUNTS=1"}), 0);
    return;
  }
  if (!zv::testing::test_user("zv-tester")) GTEST_SKIP() << "needs root to act as another user on a small disk";
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  EXPECT_EQ(zv::testing::rerun_in_private_mounts({"ZV_REPLACE_ROOT=" + root_.string()}), 0);
}

// A sweep of another writer that removes the temporary file between its making
// and its lock leaves the write no less whole: the file is still put in place
// by a rename (a new file), never rewritten in place where a reader could see
// it half done.
TEST_F(FileReplaceTest, ATemporaryFileSweptBeforeItsLockIsMadeAgain) {
  const fs::path file = root_ / "apo-config.ini";
  write_bytes(file, "old");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  sweeps_before_a_lock = 1;
  const std::error_code failed = replace_file(file, "new");
  const int sweeps_left = sweeps_before_a_lock.exchange(0);
  EXPECT_EQ(sweeps_left, 0) << "no lock was waited for";
  ASSERT_FALSE(failed) << failed.message();
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "rewritten in place";
  EXPECT_EQ(read_bytes(file), "new");
  for (const auto& entry : fs::directory_iterator(root_)) EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// Two processes rewriting one file while a third reads it: every read finds
// one writer's whole contents, and no write fails, though every other write
// has its temporary file swept between its making and its lock.
TEST_F(FileReplaceTest, TwoWritersEachLeaveAWholeFile) {
  const fs::path file = root_ / "delta_game.txt";
  constexpr int kWrites = 100;
  auto contents = [](int writer, int n) {
    std::string line = "writer " + std::to_string(writer) + " write " + std::to_string(n) + "\n";
    line.resize(32, '.');
    std::string out;
    for (int i = 0; i < 8192; ++i) out += line;
    return out;
  };
  auto whole = [](const std::string& text) {
    if (text.size() != 32 * 8192) return false;
    for (std::size_t i = 32; i < text.size(); i += 32) {
      if (text.compare(i, 32, text, 0, 32) != 0) return false;
    }
    return text.starts_with("writer ");
  };
  write_bytes(file, contents(0, 0));
  std::vector<pid_t> writers;
  for (int writer = 1; writer <= 2; ++writer) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failures = 0;
      for (int n = 0; n < kWrites; ++n) {
        if (n % 2 == 1) sweeps_before_a_lock = 1;
        if (replace_file(file, contents(writer, n))) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    writers.push_back(child);
  }
  int reads = 0;
  int torn = 0;
  std::string first_torn;
  auto running = [&] {
    for (pid_t w : writers) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(w), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) {
        return true;
      }
    }
    return false;
  };
  while (running()) {
    const std::string text = read_bytes(file);
    ++reads;
    if (!whole(text)) {
      if (torn++ == 0) first_torn = text.substr(0, 64);
    }
  }
  for (pid_t w : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(w, &status, 0), w);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
  }
  EXPECT_EQ(torn, 0) << "of " << reads << " reads; the first: " << first_torn.size() << " bytes \"" << first_torn
                     << "\"";
  EXPECT_TRUE(whole(read_bytes(file)));
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

// An elevated copy writing over another's file leaves it theirs: owner, group and
// mode as they were, set-id rights included, which a change of owner after the mode
// would clear.
TEST_F(FileReplaceTest, AReplacedFileKeepsItsOwnerGroupAndMode) {
  const auto user = zv::testing::test_user("zv-tester");
  if (!user) GTEST_SKIP() << "needs root to give files to another user";
  struct Case {
    const char* name;
    uid_t uid;
    gid_t gid;
    mode_t mode;
  };
  const Case cases[] = {
      {"the user's", user->uid, user->gid, 0640},
      {"root's in the user's group", 0, user->gid, 0664},
      {"the user's, set-group-id", user->uid, user->gid, 02755},
      {"root's", 0, 0, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = root_ / "delta_game.txt";
    write_bytes(file, "old");
    ASSERT_EQ(::chown(file.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    ASSERT_FALSE(replace_file(file, "new"));
    EXPECT_EQ(read_bytes(file), "new");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.uid);
    EXPECT_EQ(info.st_gid, c.gid);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
  }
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
