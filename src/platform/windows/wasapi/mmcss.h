#pragma once
// The multimedia class scheduler for the threads that run a stream's callbacks.

#include <windows.h>

namespace zv::audio::wasapi {

// Joins the calling thread to the "Pro Audio" task; null when the scheduler
// refuses, which leaves the thread at normal priority. The first refusal in the
// process writes one line to standard error, later ones nothing.
HANDLE join_pro_audio_task() noexcept;
void leave_pro_audio_task(HANDLE task) noexcept;

}  // namespace zv::audio::wasapi
