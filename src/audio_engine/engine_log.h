#pragma once
// The engine log: one "[pid] step" line per step of every engine start, appended
// to "zorvelin-engine.log" in the temporary folder. It exists to tell afterwards
// how far a start got; it never changes what the start does.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zv {

inline constexpr std::string_view kEngineLogFileName = "zorvelin-engine.log";
// The size at which the log starts again, empty: some twenty thousand lines,
// a thousand starts and more.
inline constexpr std::uint64_t kEngineLogLimit = 1024 * 1024;

class EngineLog {
 public:
  // A log that writes nothing.
  EngineLog() = default;
  EngineLog(std::filesystem::path file, std::uint64_t process_id);

  // The log in the system's temporary folder; writes nothing when there is none.
  static EngineLog in_temp_folder(std::uint64_t process_id);

  // Opens the file for appending, writes one line and closes it again, so
  // that lines of several processes and threads never tear each other. A link
  // or a file that is not the user's at the log's name is not written. The
  // file is the user's alone (0600 on POSIX), and once it holds kEngineLogLimit
  // bytes it starts again. Every failure is ignored.
  void write(std::string_view step) const noexcept;

 private:
  std::optional<std::filesystem::path> file_;
  std::uint64_t process_id_ = 0;
};

}  // namespace zv
