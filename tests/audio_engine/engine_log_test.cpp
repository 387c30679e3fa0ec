#include "audio_engine/engine_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "engine_test_paths.h"
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "second_user.h"
#endif

namespace zv {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class EngineLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::unique_temp_path("zv-engine-log");
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(EngineLogTest, AppendsOneLinePerStepAndKeepsWhatWasThere) {
  const auto file = folder_ / "zorvelin-engine.log";
  std::ofstream(file, std::ios::binary) << "[1] older line\n";
  EngineLog(file, 4242).write("start command enter");
  EngineLog(file, 77).write("thread start");
  EXPECT_EQ(read_all(file), "[1] older line\n[4242] start command enter\n[77] thread start\n");
}

TEST_F(EngineLogTest, ConcurrentWritersKeepEveryLineWhole) {
  // Writers that seek to the end and then write lose lines to each other; only
  // appends placed at the end one after the other keep them all.
  const auto file = folder_ / "zorvelin-engine.log";
  std::vector<std::string> expected;
  std::vector<std::thread> writers;
  for (std::uint64_t pid = 1; pid <= 8; ++pid) {
    for (int i = 0; i < 150; ++i) expected.push_back("[" + std::to_string(pid) + "] step " + std::to_string(i));
    writers.emplace_back([&file, pid] {
      for (int i = 0; i < 150; ++i) EngineLog(file, pid).write("step " + std::to_string(i));
    });
  }
  for (auto& w : writers) w.join();
  const std::string text = read_all(file);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

TEST_F(EngineLogTest, UnwritableLogIsIgnored) {
  fs::create_directories(folder_ / "a-folder");
  for (const auto& file : {folder_ / "a-folder", folder_ / "missing" / "zorvelin-engine.log"}) {
    EngineLog(file, 1).write("start command enter");
  }
  EngineLog().write("start command enter");
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

// A log that has grown to its limit starts again with the next line; one that
// is short of it grows on.
TEST_F(EngineLogTest, StartsAgainOnceItHoldsItsLimit) {
  struct Case {
    const char* what;
    std::uint64_t size;
    bool starts_again;
  };
  const Case cases[] = {
      {"one byte short", kEngineLogLimit - 1, false},
      {"at the limit", kEngineLogLimit, true},
      {"beyond it", kEngineLogLimit + 4096, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(folder_ / c.what);
    const auto file = folder_ / c.what / "zorvelin-engine.log";
    std::ofstream(file, std::ios::binary) << std::string(c.size, 'x');
    EngineLog(file, 5).write("thread start");
    const std::string text = read_all(file);
    if (c.starts_again) {
      EXPECT_EQ(text, "[5] thread start\n");
    } else {
      EXPECT_EQ(text.size(), c.size + 17);
      EXPECT_TRUE(text.ends_with("x[5] thread start\n"));
    }
  }
}

#ifndef _WIN32
// The steps are for the user alone whatever the umask: another user cannot
// read a new log, nor one an earlier version left open to all, which goes on
// growing.
TEST_F(EngineLogTest, AnotherUserCannotReadIt) {
  const auto intruder = testing::test_user("zv-intruder");
  if (!intruder) GTEST_SKIP() << "needs root to act as another user";
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const auto fresh = folder_ / "zorvelin-engine.log";
  const auto open_to_all = folder_ / "older" / "zorvelin-engine.log";
  fs::create_directories(open_to_all.parent_path());
  fs::permissions(open_to_all.parent_path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  std::ofstream(open_to_all, std::ios::binary) << "[1] older line\n";
  fs::permissions(open_to_all, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read | fs::perms::others_write);
  const mode_t old_umask = ::umask(022);
  EngineLog(fresh, 9).write("start command enter");
  EngineLog(open_to_all, 9).write("start command enter");
  ::umask(old_umask);
  EXPECT_EQ(read_all(open_to_all), "[1] older line\n[9] start command enter\n");
  for (const fs::path& file : {fresh, open_to_all}) {
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write) << file;
    EXPECT_NE(testing::shell_as(*intruder, "cat \"$F\" >/dev/null 2>&1", {"F=" + file.string()}), 0)
        << file << " read by another user";
  }
}
#endif

#ifndef _WIN32
// The temporary folder is shared with every user: what another user put at the
// log's name (a link to a file of the user, or a file of that user's own) is
// never written, tried by the user; the user's own log still grows.
TEST(EngineLogFile, WhatAnotherUserPutInTheLogsPlaceIsNotWritten) {
  if (testing::running_as_user()) {
    for (const char* folder : {"linked", "planted", "own"}) {
      EngineLog(fs::path(std::getenv("ZV_LOG_ROOT")) / folder / "zorvelin-engine.log", 7).write("thread start");
    }
    return;
  }
  const auto user = testing::test_user("zv-tester");
  const auto intruder = testing::test_user("zv-intruder");
  if (!user || !intruder) GTEST_SKIP() << "needs root to act as other users";
  const fs::path root = testing::unique_temp_path("zv-engine-log-users");
  fs::create_directories(root / "home");
  std::ofstream(root / "home" / ".profile", std::ios::binary) << "# the user's\n";
  testing::give_to(*user, root / "home" / ".profile", fs::perms::owner_read | fs::perms::owner_write);
  testing::give_to(*user, root / "home", fs::perms::owner_all | fs::perms::others_exec);
  for (const char* folder : {"linked", "planted", "own"}) {
    fs::create_directories(root / folder);
    fs::permissions(root / folder, fs::perms::all);  // a temporary folder open to all
  }
  ASSERT_EQ(testing::shell_as(*intruder,
                              "ln -s \"$R/home/.profile\" \"$R/linked/zorvelin-engine.log\"; "
                              "touch \"$R/planted/zorvelin-engine.log\"; chmod 0666 \"$R/planted/zorvelin-engine.log\"",
                              {"R=" + root.string()}),
            0);
  ASSERT_EQ(testing::rerun_as(*user, {"ZV_LOG_ROOT=" + root.string()}), 0);
  EXPECT_EQ(read_all(root / "home" / ".profile"), "# the user's\n");
  EXPECT_EQ(read_all(root / "planted" / "zorvelin-engine.log"), "");
  EXPECT_EQ(read_all(root / "own" / "zorvelin-engine.log"), "[7] thread start\n");
  fs::remove_all(root);
}
#endif

#ifdef __linux__
// Whether the thread sleeps inside an open: the only such sleep of a log write is
// the wait of a FIFO's writer for a reader.
bool sleeps_in_open(pid_t thread) {
  const std::string task = "/proc/self/task/" + std::to_string(thread);
  std::string syscall;
  std::ifstream(task + "/syscall") >> syscall;
  std::string stat;
  std::getline(std::ifstream(task + "/stat"), stat);
  const std::size_t name_end = stat.rfind(')');
  const bool sleeping = name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
  return sleeping && syscall == std::to_string(SYS_openat);
}

// A FIFO that another user made at the log's name, in a temporary folder open to
// all (sticky, as /tmp is, and not): the start goes on at once, and the FIFO is
// neither waited on nor written. The kernel's guard of FIFOs in sticky folders
// (fs.protected_fifos) may be off, as it is on many systems.
TEST(EngineLogFile, AFifoOfAnotherUserAtTheLogsNameIsNotWaitedOn) {
  const auto intruder = testing::test_user("zv-intruder");
  if (!intruder) GTEST_SKIP() << "needs root to act as another user";
  const fs::path root = testing::unique_temp_path("zv-engine-log-fifo");
  fs::create_directories(root);
  for (const auto& [folder, rights] :
       {std::pair{"sticky", fs::perms::all | fs::perms::sticky_bit}, std::pair{"open", fs::perms::all}}) {
    SCOPED_TRACE(folder);
    const fs::path file = root / folder / "zorvelin-engine.log";
    fs::create_directories(file.parent_path());
    fs::permissions(file.parent_path(), rights);
    ASSERT_EQ(testing::shell_as(*intruder, "mkfifo -m 0666 \"$F\"", {"F=" + file.string()}), 0);

    std::atomic<pid_t> writer{0};
    std::atomic<bool> done{false};
    std::thread start([&] {
      writer = ::gettid();
      EngineLog(file, 3).write("start command enter");
      done = true;
    });
    bool waited = false;
    while (!done) {
      if (writer != 0 && sleeps_in_open(writer)) {
        // A reader lets the blocked writer go, so the test ends either way.
        waited = true;
        const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        while (!done) std::this_thread::yield();
        if (reader >= 0) ::close(reader);
        break;
      }
      std::this_thread::yield();
    }
    start.join();
    EXPECT_FALSE(waited) << "the log write waited for a reader of the FIFO";
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));
  }
  fs::remove_all(root);
}
#endif

TEST(EngineLogFile, LivesInTheTemporaryFolder) {
  const auto file = fs::temp_directory_path() / "zorvelin-engine.log";
  const std::uint64_t pid = 900000001;  // no live process of this test suite has it
  EngineLog::in_temp_folder(pid).write("settings validated");
  const auto text = read_all(file);
  EXPECT_NE(text.find("[900000001] settings validated\n"), std::string::npos);
}

}  // namespace
}  // namespace zv
