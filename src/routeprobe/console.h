#pragma once
// Where routeprobe's lines go. Every write is flushed at once, and a write to
// standard error leaves as one unit, so lines from the two audio threads
// never mix.

#include <mutex>
#include <string>
#include <string_view>

namespace zv::routeprobe {

class Console {
 public:
  virtual ~Console() = default;
  // False when standard output cannot be written.
  virtual bool write_out(std::string_view text) = 0;
  // May be called from any thread; failures are ignored.
  virtual void write_err(std::string_view text) = 0;
};

// The process's standard output and standard error.
class StdConsole : public Console {
 public:
  StdConsole();
  bool write_out(std::string_view text) override;
  void write_err(std::string_view text) override;

 private:
  std::mutex out_lock_;
  std::mutex err_lock_;
};

// Collects both streams, for tests.
class RecordingConsole : public Console {
 public:
  bool write_out(std::string_view text) override;
  void write_err(std::string_view text) override;
  std::string out() const;
  std::string err() const;
  // Makes every later write to standard output fail.
  void break_out() {
    std::scoped_lock lock(lock_);
    out_broken_ = true;
  }

 private:
  mutable std::mutex lock_;
  std::string out_;
  std::string err_;
  bool out_broken_ = false;
};

}  // namespace zv::routeprobe
