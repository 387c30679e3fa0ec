#include "platform/linux/pulse/realtime_priority.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/stderr_line.h"

namespace zv::audio::pulse {
namespace {

// The sound server's own threads usually run at 5; the callbacks feed it, a step below.
constexpr int kWantedPriority = 4;

bool set_round_robin(int priority) noexcept {
  sched_param param{};
  param.sched_priority = priority;
  // 0 names the calling thread; children of this thread start at normal priority.
  return sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

}  // namespace

bool request_realtime_priority() noexcept {
  if (set_round_robin(kWantedPriority)) return true;
  int error = errno;
  // Without the privilege an unprivileged process may still go as high as its limit.
  rlimit limit{};
  if (error == EPERM && getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
    const int allowed = int(std::min<rlim_t>(limit.rlim_cur, kWantedPriority));
    if (set_round_robin(allowed)) return true;
    error = errno;
  }
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true)) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "[audio] real-time scheduling refused for the audio threads (%s); they run at normal priority",
                  std::strerror(error));
    write_stderr_line(line);
  }
  return false;
}

}  // namespace zv::audio::pulse
