#include "base/file_lock.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace zv {
namespace {

namespace fs = std::filesystem;

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zv-lock-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // How many of this process's open files the name leads to.
  static int opened_here(const fs::path& file) {
    struct stat named {};
    if (::stat(file.c_str(), &named) != 0) return 0;
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      struct stat held {};
      if (::stat(entry.path().c_str(), &held) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev)
        ++count;
    }
    return count;
  }

  fs::path root_;
};

std::error_code would_block() { return {EWOULDBLOCK, std::generic_category()}; }

// What stands at the name decides: a missing file is made only when asked (and
// then is empty and readable by all), a link is refused when asked, and a FIFO
// is refused at once, never waited on.
TEST_F(FileLockTest, WhatStandsAtTheName) {
  const fs::path file = root_ / "registry.json.lock";
  auto missing = FileLock::acquire(file, false, FinalLink::refuse);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::generic_category()));
  const mode_t old_umask = ::umask(077);
  auto made = FileLock::acquire(file, true, FinalLink::refuse);
  ::umask(old_umask);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(fs::file_size(file), 0u);

  fs::create_symlink(file, root_ / "link");
  auto linked = FileLock::acquire(root_ / "link", false, FinalLink::refuse);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), std::error_code(ELOOP, std::generic_category()));
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  auto fifo = FileLock::acquire(root_ / "fifo", false, FinalLink::follow);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), std::error_code(EINVAL, std::generic_category()));
}

// A writer that holds the lock longer than the patience costs the next one an
// error, not a hang; once it lets go, the lock is there to take.
TEST_F(FileLockTest, AHolderBeyondThePatienceIsAnError) {
  const fs::path file = root_ / "config.txt";
  std::ofstream(file) << "Preamp: 0 dB\n";
  std::optional<FileLock> held;
  auto first = FileLock::acquire(file, false, FinalLink::follow);
  ASSERT_TRUE(first);
  held.emplace(std::move(*first));
  auto waited = FileLock::acquire(file, false, FinalLink::follow, std::chrono::milliseconds(50));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), would_block());
  held.reset();
  EXPECT_TRUE(FileLock::acquire(file, false, FinalLink::follow, std::chrono::milliseconds(0)));
}

// The file is the lock of its own replacement: a writer waiting on the old file
// while the holder renames a new one over it ends holding the new one, so a
// third writer, who opens the new file, waits for it in turn.
TEST_F(FileLockTest, AWaiterFollowsAReplacementToTheNewFile) {
  const fs::path file = root_ / "config.txt";
  std::ofstream(file) << "old\n";
  auto first = FileLock::acquire(file, false, FinalLink::follow);
  ASSERT_TRUE(first);
  std::optional<FileLock> holder(std::move(*first));
  std::atomic<bool> got{false};
  std::atomic<bool> let_go{false};
  std::error_code waiter_error;
  std::thread waiter([&] {
    auto second = FileLock::acquire(file, false, FinalLink::follow);
    if (!second) {
      waiter_error = second.error();
      got = true;
      return;
    }
    got = true;
    while (!let_go) std::this_thread::yield();
  });
  // The waiter has the old file open: the holder's and its own.
  while (opened_here(file) < 2) std::this_thread::yield();
  std::ofstream(root_ / "next") << "new\n";
  fs::rename(root_ / "next", file);
  holder.reset();
  while (!got) std::this_thread::yield();
  EXPECT_FALSE(waiter_error) << waiter_error.message();
  auto third = FileLock::acquire(file, false, FinalLink::follow, std::chrono::milliseconds(0));
  EXPECT_FALSE(third) << "the waiter holds the old file, not the one at the name";
  let_go = true;
  waiter.join();
}

}  // namespace
}  // namespace zv
#endif
