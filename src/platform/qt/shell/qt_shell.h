#pragma once
// The desktop shell on Qt 6 WebEngine (Chromium): frameless windows with a web view
// whose page comes from the program's own origin zorvelin://localhost, the page's
// command bridge over QWebChannel, a tray icon with its menu, and the
// single-instance guard. Only pages of the own origin in a window's top frame
// reach the bridge: navigation to any other address and new windows are refused.

#include <memory>

#include "platform/shell.h"

namespace zv::qt {

// argc and argv must live as long as the process (Qt keeps them).
std::unique_ptr<shell::Shell> make_qt_shell(int& argc, char** argv);

}  // namespace zv::qt
