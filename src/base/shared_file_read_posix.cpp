/*
 * Reads the start of a file into a string sized for the maximum, then cuts it to what arrived.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/shared_file_read.h"

namespace zv {

// POSIX never locks a file against other writers or against its removal.
Expected<std::string, int> read_file_prefix_shared(const std::filesystem::path& file, std::size_t max_bytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(errno);
  std::string bytes(max_bytes, '\0');
  std::size_t filled = 0;
  // One read may return less than asked, so reading goes on until the maximum or the end of the
  // file.
  while (filled < max_bytes) {
    const ssize_t n = ::read(fd, bytes.data() + filled, max_bytes - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, as close may change errno.
      const int error = errno;
      ::close(fd);
      return unexpected(error);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

}  // namespace zv
