#include "audio_engine/engine_log.h"

#include <string>

#include "base/file_write.h"
#include "base/system_paths.h"

namespace zv {

EngineLog::EngineLog(std::filesystem::path file, std::uint64_t process_id)
    : file_(std::move(file)), process_id_(process_id) {}

EngineLog EngineLog::in_temp_folder(std::uint64_t process_id) {
  auto folder = temp_dir();
  if (folder.empty()) return EngineLog();
  return EngineLog(folder / std::string(kEngineLogFileName), process_id);
}

void EngineLog::write(std::string_view step) const noexcept {
  if (!file_) return;
  try {
    std::string line(1, '[');
    line.append(std::to_string(process_id_));
    line.append("] ");
    line.append(step);
    line.push_back('\n');
    // One write of the whole line to a file opened for appending: concurrent
    // writers each land their line at the end in one piece. The temporary
    // folder is shared: a link or another user's file in the log's place is
    // never written. The steps are the user's: no other user reads them, and
    // the log does not grow without end.
    (void)append_to_own_file(*file_, line, kEngineLogLimit);
  } catch (...) {
    // Logging never changes what the start does, not even when memory runs out.
  }
}

}  // namespace zv
