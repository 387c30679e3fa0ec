/*
 * Raises and restores the calling thread's scheduling through AVRT, and treats a refusal as
 * something to report once rather than as an error for the caller.
 */
#include "platform/windows/wasapi/mmcss.h"

#include <avrt.h>

#include <atomic>
#include <string>

#include "base/os_error.h"
#include "base/stderr_line.h"

namespace zv::audio::wasapi {

HANDLE join_pro_audio_task() noexcept {
  DWORD task_index = 0;
  HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &task_index);
  if (task != nullptr) return task;
  // Read at once, since later calls may overwrite the thread's last error.
  const DWORD code = GetLastError();
  static std::atomic<bool> reported{false};
  // The exchange lets a single thread through even when several are refused together.
  if (!reported.exchange(true)) {
    const std::string line = "[audio] the \"Pro Audio\" scheduling class was refused for the audio threads (" +
                             os_error_text(static_cast<int>(code)) + "); they run at normal priority";
    write_stderr_line(line);
  }
  return nullptr;
}

void leave_pro_audio_task(HANDLE task) noexcept {
  if (task != nullptr) AvRevertMmThreadCharacteristics(task);
}

}  // namespace zv::audio::wasapi
