#include "platform/qt/shell/display_loss.h"

// Qt first: Xlib's macros (Status, None, Bool) would break Qt's own headers.
#include <QGuiApplication>
#include <qguiapplication_platform.h>

#include <X11/Xlib.h>

namespace zv::qt {
namespace {

int ignore_io_error(Display*) { return 0; }
void keep_running(Display*, void*) {}

}  // namespace

void let_x11_calls_fail_quietly() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return;
  XSetIOErrorHandler(ignore_io_error);
  XSetIOErrorExitHandler(display, keep_running, nullptr);
}

}  // namespace zv::qt
