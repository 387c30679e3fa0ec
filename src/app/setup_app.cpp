#include "app/setup_app.h"

namespace zv::app {

shell::Status setup_app(shell::App& app, SetupSteps& steps) {
  if (steps.create_main_window) {
    shell::Status made = steps.create_main_window(app);
    if (!made) return made;
  }
  if (steps.setup_tray) return steps.setup_tray(app);
  return {};
}

void on_run_event(EngineCommands& engine, shell::App& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::exit) return;
  // The streams go first: the process must not end while the audio layer's
  // threads still run inside them.
  engine.stop_engine_on_exit(app);
  engine.restore_route_on_exit(app);
}

}  // namespace zv::app
