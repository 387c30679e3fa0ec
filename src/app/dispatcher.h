#pragma once
// The command dispatcher: matches a request's name against the 36 commands,
// binds its arguments by key in table order, calls the body and answers
// exactly once. Synchronous commands run on the delivering thread and are
// answered before dispatch_command returns; asynchronous ones move the whole
// request into a task on the run time and are answered from there.

#include <memory>
#include <span>
#include <string_view>

#include "app/async_runtime.h"
#include "app/command_bodies.h"
#include "platform/shell.h"

namespace zv::app {

enum class CommandMode { sync, async };

struct CommandInfo {
  std::string_view name;
  CommandMode mode;
};

// The 36 commands in table order.
std::span<const CommandInfo> command_table();

class Dispatcher {
 public:
  // Every group of `bodies` is required: a missing one throws
  // std::invalid_argument naming it. The run time must outlive every task this
  // dispatcher spawns.
  Dispatcher(CommandBodies bodies, AsyncRuntime& runtime);

  // True when the name is one of the 36: the request has been taken over and
  // is (or will be) answered once. False: the request is left untouched, for
  // the shell to answer "Command <name> not found".
  bool dispatch_command(shell::Request& request) const;

  const CommandBodies& bodies() const { return bodies_; }
  AsyncRuntime& runtime() const { return runtime_; }

 private:
  CommandBodies bodies_;
  AsyncRuntime& runtime_;
};

// The program's one command handler: hands every request to the dispatcher.
shell::CommandHandler handle_invoke(std::shared_ptr<const Dispatcher> dispatcher);

}  // namespace zv::app
