/*
 * Runs the program in one of its two modes and returns its exit code. In normal mode the guard,
 * managed states, listener, setup step and command handler go onto the builder first; then the
 * context is generated on its own thread, and the builder consumes it to make the app. The engine
 * commands are shared by the setup step, the command handler and the run-event handler, so they
 * live as long as any of these. Failures to make the context, build the app or run it are written
 * as an error line and end with kExitStartupFailure.
 */
#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/dispatcher.h"
#include "app/managed_state.h"
#include "app/process_mode.h"
#include "base/os_error.h"
#include "base/stderr_line.h"
#include "base/thread.h"

namespace zv::app {

namespace {

constexpr std::string_view kContextFailed = "the generated shell context failed during its creation";

// Keeps a reference to the sink inside RunParts, so it must not outlive the parts given to run.
class ErrorLines {
 public:
  explicit ErrorLines(zv::MoveFunction<void(std::string_view)>& sink) : sink_(sink) {}
  void operator()(std::string_view line) {
    if (sink_) {
      sink_(line);
    } else {
      write_stderr_line(line);
    }
  }

 private:
  zv::MoveFunction<void(std::string_view)>& sink_;
};

}  // namespace

zv::Expected<void, std::string> run_on_new_thread(const ThreadSpec& spec, zv::MoveFunction<void()> body) {
  // spec.name is only a view, so the thread options get their own copy.
  auto thread = zv::start_thread(zv::ThreadOptions{std::string(spec.name), spec.stack_bytes}, std::move(body));
  if (!thread) return zv::unexpected(zv::os_error_text(thread.error()));
  // Waiting here is what lets make_context's body capture the caller's locals by reference.
  thread->join();
  return {};
}

namespace {

std::optional<shell::ShellContext> make_context(RunParts& parts, ErrorLines& error) {
  std::optional<shell::ShellContext> context;
  ThreadSpec spec{kContextThreadName, kContextThreadStackBytes};
  ThreadRunner& runner = parts.run_on_thread;
  auto body = [&] {
    try {
      auto made = parts.generate_context(parts.assets);
      if (made) context = std::move(*made);
    } catch (...) {
      // Reported below as the context's failure, like an error value.
    }
  };
  zv::Expected<void, std::string> ran = runner ? runner(spec, body) : run_on_new_thread(spec, body);
  if (!ran) {
    error("unable to create thread with 8MiB stack: " + ran.error());
    return std::nullopt;
  }
  if (!context) error(kContextFailed);
  return context;
}

int run_normal(RunParts& parts, ErrorLines& error) {
  std::unique_ptr<shell::Builder> builder = parts.shell.create_builder();

  // The handler is moved out of parts, as are the bodies and steps below, so one RunParts serves a
  // single run.
  builder->add_single_instance(
      parts.on_second_instance
          ? std::move(parts.on_second_instance)
          : shell::SecondInstanceHandler([](shell::App&, std::vector<std::string>, std::string) {}));

  auto dispatcher = std::make_shared<const Dispatcher>(std::move(parts.bodies), parts.runtime);
  // Taken before the dispatcher is moved into the command handler below.
  std::shared_ptr<EngineCommands> engine = dispatcher->bodies().engine;
  // Owned by the shell, which keeps them until the process ends.
  manage(*builder, engine->make_engine_state());
  manage(*builder, engine->make_route_state());
  auto close_state = std::make_unique<WindowCloseState>();
  // The raw pointer is read before ownership moves to the builder; the window listener relies on
  // the shell keeping the state alive.
  WindowCloseState* close = close_state.get();
  builder->manage(std::move(close_state));

  builder->add_window_event_listener(
      [close, step = std::move(parts.on_window_event)](shell::Window& window, shell::WindowEvent& event) mutable {
        if (step) step(*close, window, event);
      });
  // Only the copy that passed the single-instance guard gets here: a second start
  // must not touch the route of the copy that runs.
  builder->set_setup([steps = std::move(parts.setup), engine](shell::App& app) mutable {
    engine->restore_route_at_start(app);
    return setup_app(app, steps);
  });
  builder->set_command_handler(handle_invoke(std::move(dispatcher)));

  std::optional<shell::ShellContext> context = make_context(parts, error);
  if (!context) return kExitStartupFailure;

  auto built = builder->build(std::move(*context));
  if (!built) {
    error("error while building Zorvelin: " + built.error().text);
    return kExitStartupFailure;
  }
  // A start that was handed over has no app to run, and it counts as success.
  if (built->handed_over()) return 0;

  auto ran = built->app->run([engine = std::move(engine)](shell::App& app, const shell::RunEvent& event) {
    on_run_event(*engine, app, event);
  });
  if (!ran) {
    error("Failed to setup app: error encountered during setup hook: " + ran.error().text);
    return kExitStartupFailure;
  }
  return *ran;
}

}  // namespace

int run(const std::vector<std::string>& args, RunParts parts) {
  ErrorLines error(parts.write_error_line);
  if (select_process_mode(args) == ProcessMode::finish_apo_setup) return parts.finish_apo_setup();
  return run_normal(parts, error);
}

// _Exit skips atexit handlers and static destructors and need not flush stdio buffers, so both
// streams are flushed by hand first.
void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace zv::app
