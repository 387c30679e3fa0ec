#pragma once
// A process start that wine answers with ERROR_INTERNAL_ERROR (1359): the new process
// ended before it told the wine server its start-up was done (seen on busy machines,
// rarely). Nothing of the program ran then, so starting it again is safe.

namespace zv {

inline constexpr unsigned long kStartEndedEarly = 1359;  // ERROR_INTERNAL_ERROR
inline constexpr int kStartAttempts = 3;

// Calls `start` (true once started) again while it fails with kStartEndedEarly, as
// `last_error` reads it, at most kStartAttempts times in all. Any other failure is final.
template <class Start, class LastError>
bool start_again_if_ended_early(Start&& start, LastError&& last_error) {
  for (int attempt = 1;; ++attempt) {
    if (start()) return true;
    if (attempt == kStartAttempts || last_error() != kStartEndedEarly) return false;
  }
}

}  // namespace zv
