#pragma once
// The entry of the program: reads the command line once and runs one of the
// two process modes. main() wires the adapters into RunParts, calls run and
// ends the process with the code it returns, without running static
// destructors (end_process), so the managed states that the shell holds
// outlive every engine thread still running.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/async_runtime.h"
#include "app/command_bodies.h"
#include "app/setup_app.h"
#include "app/window_close_state.h"
#include "base/expected.h"
#include "base/move_function.h"
#include "platform/asset_table.h"
#include "platform/shell.h"
#include "platform/shell_context.h"

namespace zv::app {

inline constexpr int kExitStartupFailure = 101;
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kContextThreadName = "shell-context";

struct ThreadSpec {
  std::string_view name;
  std::size_t stack_bytes;
};

// Runs `body` on a new thread with that name and stack size and waits for it
// to end; fails with the system's error text when the thread cannot be made.
using ThreadRunner =
    zv::MoveFunction<zv::Expected<void, std::string>(const ThreadSpec&, zv::MoveFunction<void()> body)>;

// The default ThreadRunner, on the system's threads.
zv::Expected<void, std::string> run_on_new_thread(const ThreadSpec& spec, zv::MoveFunction<void()> body);

// Builds the shell configuration from the embedded page; a failure is an
// error or an exception.
using ContextFactory = zv::MoveFunction<zv::Expected<shell::ShellContext, std::string>(const AssetTable&)>;

using WindowEventStep = zv::MoveFunction<void(WindowCloseState&, shell::Window&, shell::WindowEvent&)>;

// What main() hands to run.
struct RunParts {
  RunParts(shell::Shell& shell_in, AsyncRuntime& runtime_in) : shell(shell_in), runtime(runtime_in) {}

  shell::Shell& shell;
  AsyncRuntime& runtime;  // outlives the process's last command
  AssetTable assets;
  ContextFactory generate_context;
  ThreadRunner run_on_thread;  // empty: run_on_new_thread
  CommandBodies bodies;        // every group
  SetupSteps setup;
  WindowEventStep on_window_event;                  // empty: default window handling
  shell::SecondInstanceHandler on_second_instance;  // empty: the second copy is ignored
  // The finishing mode's steps; returns the exit code.
  zv::MoveFunction<int()> finish_apo_setup;
  // One line of standard error, without its line break. Empty: standard error.
  zv::MoveFunction<void(std::string_view line)> write_error_line;
};

// args: the command line, program name first. Returns the exit code.
int run(const std::vector<std::string>& args, RunParts parts);

// Flushes standard output and error and ends the process with `code` at once.
[[noreturn]] void end_process(int code);

}  // namespace zv::app
