#pragma once
// Cases on a full disk. The test program runs its own test again in a mount
// namespace of its own (unshare -m, private propagation), where it mounts a
// small tmpfs that no other process sees, fills it and writes on it. The test
// runs as root; without root the case is skipped.

#include <sys/mount.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "second_user.h"

namespace zv::testing {

inline constexpr const char* kPrivateMountsVariable = "ZV_PRIVATE_MOUNTS";

inline bool in_private_mounts() {
  const char* value = std::getenv(kPrivateMountsVariable);
  return value != nullptr && *value != '\0';
}

// This test once more in a mount namespace of its own, with exactly `env`; the
// exit status of that run: 0 when every check of its branch passed.
inline int rerun_in_private_mounts(std::vector<std::string> env) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  env.push_back(std::string(kPrivateMountsVariable) + "=1");
  env.push_back("PATH=/usr/bin:/bin");
  return run_program({"/usr/bin/unshare", "--mount", "--propagation", "private", "--", program, filter}, env);
}

// A tmpfs of `bytes` bytes and at most `inodes` files and folders (its root
// included) mounted on `folder`, which must exist; unmounted when it goes.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::filesystem::path& folder, std::size_t bytes, std::size_t inodes) : folder_(folder) {
    const std::string options = "size=" + std::to_string(bytes) + ",nr_inodes=" + std::to_string(inodes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    error_ = mounted_ ? 0 : errno;
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  int error() const { return error_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  int error_ = 0;
};

// Writes `file` until the file system takes no more bytes; whether it ended full.
inline bool fill_blocks(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string chunk(65536, 'f');
  int code = 0;
  for (;;) {
    if (::write(fd, chunk.data(), chunk.size()) < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
  }
  // The last pages: tmpfs takes a short write before it refuses.
  for (;;) {
    if (::write(fd, chunk.data(), 1) < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
  }
  ::close(fd);
  return code == ENOSPC;
}

// Makes empty files named `stem` and a number in `folder` until no more can be
// made; whether that ended for want of room.
inline bool fill_inodes(const std::filesystem::path& folder, const std::string& stem) {
  for (int n = 0;; ++n) {
    const std::filesystem::path file = folder / (stem + std::to_string(n));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == ENOSPC;
    ::close(fd);
  }
}

}  // namespace zv::testing
