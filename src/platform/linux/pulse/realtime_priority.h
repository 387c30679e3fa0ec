#pragma once
// Real-time scheduling for the thread that runs a stream's callbacks, so a loaded machine
// cannot hold the audio back for longer than a buffer lasts.

namespace zv::audio::pulse {

// Asks the system to run the calling thread under the round-robin real-time policy, at
// a priority below the sound server's usual one. A refusal (no privilege, a zero
// real-time limit) leaves the thread as it was; the first refusal in the process writes
// one line to standard error, later ones nothing. Answers whether the thread now runs
// in real time.
bool request_realtime_priority() noexcept;

}  // namespace zv::audio::pulse
