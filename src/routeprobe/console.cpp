#include "routeprobe/console.h"

#include <cstdio>

namespace zv::routeprobe {
namespace {

bool write_flushed(std::FILE* file, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fflush(file) == 0 && written;
}

}  // namespace

StdConsole::StdConsole() {
  // Fully buffered and flushed after each write: a line reaches the system in
  // one piece instead of in fragments that another thread's line could split.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
}

bool StdConsole::write_out(std::string_view text) {
  std::scoped_lock lock(out_lock_);
  return write_flushed(stdout, text);
}

void StdConsole::write_err(std::string_view text) {
  std::scoped_lock lock(err_lock_);
  write_flushed(stderr, text);
}

bool RecordingConsole::write_out(std::string_view text) {
  std::scoped_lock lock(lock_);
  if (out_broken_) return false;
  out_ += text;
  return true;
}

void RecordingConsole::write_err(std::string_view text) {
  std::scoped_lock lock(lock_);
  err_ += text;
}

std::string RecordingConsole::out() const {
  std::scoped_lock lock(lock_);
  return out_;
}

std::string RecordingConsole::err() const {
  std::scoped_lock lock(lock_);
  return err_;
}

}  // namespace zv::routeprobe
