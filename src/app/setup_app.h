#pragma once
// The setup step the shell calls once when its event loop is ready, and the
// run-event handler.

#include <memory>

#include "app/command_bodies.h"
#include "base/move_function.h"
#include "platform/shell.h"

namespace zv::app {

using SetupStep = zv::MoveFunction<shell::Status(shell::App&)>;

struct SetupSteps {
  SetupStep create_main_window;
  SetupStep setup_tray;
};

// The main window, then (only if that succeeded) the tray icon. The first
// error comes back unchanged.
shell::Status setup_app(shell::App& app, SetupSteps& steps);

// Exit: stop the engine and wait for its streams, then put back the playback
// device saved before the switch to the cable. Every other event: nothing.
void on_run_event(EngineCommands& engine, shell::App& app, const shell::RunEvent& event);

}  // namespace zv::app
