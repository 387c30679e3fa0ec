#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_write.h"

namespace zv {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code write_all_and_close(int fd, std::string_view bytes) {
  std::error_code failed;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = last_error();
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && !failed && errno != EINTR) failed = last_error();
  return failed;
}

}  // namespace

std::error_code append_to_existing_file(const std::filesystem::path& path, std::string_view bytes, FinalLink link) {
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (link == FinalLink::refuse ? O_NOFOLLOW : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return last_error();
  return write_all_and_close(fd, bytes);
}

std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  return write_all_and_close(fd, bytes);
}

std::error_code append_to_own_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return {EACCES, std::generic_category()};
  }
  return write_all_and_close(fd, bytes);
}

std::error_code create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  return write_all_and_close(fd, bytes);
}

namespace {

std::FILE* stream_of(int fd) {
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int code = errno;
    ::close(fd);
    errno = code;
  }
  return file;
}

}  // namespace

std::FILE* create_new_for_writing(const std::filesystem::path& path) {
  return stream_of(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
}

std::FILE* open_for_writing(const std::filesystem::path& path) { return std::fopen(path.c_str(), "wb"); }

std::FILE* open_for_writing(const std::filesystem::path& path, FinalLink link) {
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (link == FinalLink::refuse ? O_NOFOLLOW : 0);
  return stream_of(::open(path.c_str(), flags, 0644));
}

int last_file_error() { return errno; }

std::error_code create_folders(const std::filesystem::path& folder) {
  std::error_code failed;
  std::filesystem::create_directories(folder, failed);
  return failed;
}

bool is_final_link_refusal(const std::error_code& error) {
  return error == std::error_code(ELOOP, std::generic_category());
}

}  // namespace zv
