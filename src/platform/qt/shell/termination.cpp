#include "platform/qt/shell/termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

#include "platform/qt/shell/exit_deadline.h"

namespace zv::qt {
namespace {

int pipe_fds[2] = {-1, -1};

extern "C" void note_signal(int) {
  // The event loop may never get to the request (blocked inside Xlib): the deadline
  // starts here, not there.
  arm_exit_deadline_from_signal();
  const char byte = 1;
  // Only async-signal-safe calls here; the event loop does the rest.
  [[maybe_unused]] const ssize_t n = ::write(pipe_fds[1], &byte, 1);
}

}  // namespace

void on_termination_request(std::function<void()> request_exit) {
  if (pipe_fds[0] >= 0 || ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [request_exit = std::move(request_exit)] {
    char buffer[16];
    while (::read(pipe_fds[0], buffer, sizeof buffer) > 0) {
    }
    request_exit();
  });
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace zv::qt
